/*
 * Fetches a zip package, unpacks it under size limits and adds the widgets its .ui layouts
 * describe to a GTK box. Control runs from Start through Downloaded and Instantiate to Finish,
 * which reports the result; a failure at any stage goes straight to Finish. Each layout passes two
 * gates: CheckBundleLayout reads the raw markup, then LumaroBundleScope decides which types the
 * builder may resolve. The archive and the unpacked files are deleted afterwards, while the
 * widgets stay referenced until the loader is destroyed.
 */
#include "desktop/AssetBundleLoader.h"

#include <adwaita.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "assets/ZipUtility.h"
#include "platform/Debug.h"

// A builder scope for outside layouts: types only by name and only GTK's and libadwaita's
// (resolved as GTK's own scope does), never a function looked up by name.
struct LumaroBundleScope {
    // Must come first, since GObject treats a pointer to this struct as a pointer to its parent.
    GObject parent_instance;
    GtkBuilderScope* types;  // GTK's C scope, asked for type names only
};
struct LumaroBundleScopeClass {
    GObjectClass parent_class;
};

// Declared ahead because the type macro below names it, while its body needs the handlers that
// follow.
static void lumaro_bundle_scope_iface_init(GtkBuilderScopeInterface* iface);
G_DEFINE_TYPE_WITH_CODE(LumaroBundleScope, lumaro_bundle_scope, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDER_SCOPE, lumaro_bundle_scope_iface_init))

namespace {

// Both gates use this, the markup check and the builder scope, so a change here affects the two
// alike. Refusals go by prefix: "GtkPrint" also covers GtkPrintDialog and GtkPrintUnixDialog.
bool AllowedType(std::string_view name) {
    if (!(name.starts_with("Gtk") || name.starts_with("Adw")))
        return false;
    // Objects that open, play, print or hand out files or programs.
    for (std::string_view refused :
         {"GtkFileChooser", "GtkFileDialog", "GtkPrint", "GtkPageSetup", "GtkAppChooser", "GtkMediaFile",
          "GtkVideo", "GtkMountOperation", "GtkBuilder"}) {
        if (name.starts_with(refused))
            return false;
    }
    return true;
}

GType ScopeTypeFromName(GtkBuilderScope* scope, GtkBuilder* builder, const char* name) {
    // An invalid type makes the builder stop with an error, which Instantiate reports.
    if (!name || !AllowedType(name))
        return G_TYPE_INVALID;
    GtkBuilderScope* types = reinterpret_cast<LumaroBundleScope*>(scope)->types;
    // The inner scope is handed itself, not this wrapper, because its handler works on its own
    // type of object.
    return GTK_BUILDER_SCOPE_GET_IFACE(types)->get_type_from_name(types, builder, name);
}

GType ScopeTypeFromFunction(GtkBuilderScope*, GtkBuilder*, const char*) {
    return G_TYPE_INVALID;
}

// The builder asks for a closure when a layout names a function, as a signal handler does.
// Returning null with the error set makes the whole build fail.
GClosure* ScopeCreateClosure(GtkBuilderScope*, GtkBuilder*, const char* function, GtkBuilderClosureFlags,
                             GObject*, GError** error) {
    g_set_error(error, GTK_BUILDER_ERROR, GTK_BUILDER_ERROR_INVALID_FUNCTION,
                "a package layout may not call \"%s\"", function ? function : "");
    return nullptr;
}

void ScopeFinalize(GObject* object) {
    // Released before chaining up, because the parent's finalize ends the life of this object.
    g_object_unref(reinterpret_cast<LumaroBundleScope*>(object)->types);
    G_OBJECT_CLASS(lumaro_bundle_scope_parent_class)->finalize(object);
}

}  // namespace

static void lumaro_bundle_scope_iface_init(GtkBuilderScopeInterface* iface) {
    iface->get_type_from_name = ScopeTypeFromName;
    iface->get_type_from_function = ScopeTypeFromFunction;
    iface->create_closure = ScopeCreateClosure;
}

static void lumaro_bundle_scope_class_init(LumaroBundleScopeClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = ScopeFinalize;
}

static void lumaro_bundle_scope_init(LumaroBundleScope* self) {
    // This reference belongs to the scope object and is dropped in ScopeFinalize.
    self->types = gtk_builder_cscope_new();
}

namespace Lumaro::Desktop {

namespace fs = std::filesystem;

namespace {

// A GtkPicture whose id is "picture:img/door.png" is filled by Instantiate from img/door.png in
// the package.
constexpr const char* PICTURE_ID_PREFIX = "picture:";

// What a layout element may be, and what it may not say.
struct LayoutCheck {
    // Kept beside the GError because that one gets a line position put in front; this is the bare
    // reason.
    std::string error;
    // Number of elements open at the moment, raised in CheckStart and lowered in CheckEnd.
    int depth = 0;
};

void CheckStart(GMarkupParseContext*, const char* element, const char** names, const char** values,
                gpointer data, GError** error) {
    auto* check = static_cast<LayoutCheck*>(data);
    // A list of what is permitted, so any element not named here is refused, among them signal,
    // template, closure and menu.
    static const std::set<std::string_view> allowed{
        "interface",     "requires",  "object",        "child",    "property", "style",
        "class",         "layout",    "accessibility", "relation", "state",    "attributes",
        "attribute",     "items",     "item",          "mark",     "marks",    "action-widgets",
        "action-widget", "responses", "response",      "widgets",  "widget",   "mime-types",
        "mime-type",     "patterns",  "pattern",       "suffixes", "suffix",   "columns",
        "column",        "row",       "col",           "lookup",   "constant"};
    // Properties that read a file, a resource or a picture from a path; pictures come from the
    // package by id instead.
    static const std::set<std::string_view> fileProperties{
        "file", "filename", "resource", "paintable", "pixbuf", "texture", "gicon", "uri", "custom-image"};
    // Setting the GError is what stops the parser; each caller returns at once, so it is set only
    // once per parse.
    auto fail = [&](const std::string& why) {
        check->error = why;
        g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, why.c_str());
    };
    // Counted before the test, so 64 nested elements pass and the 65th is refused.
    if (++check->depth > 64)
        return fail("layout nested too deeply");
    if (!allowed.count(element))
        return fail(std::string("element <") + element + "> is not allowed in a package layout");
    for (int i = 0; names[i]; ++i) {
        const std::string_view name = names[i], value = values[i];
        if (name == "type-func")
            return fail("type functions are not allowed in a package layout");
        if (std::string_view(element) == "object" && name == "class" && !AllowedType(value))
            return fail("object class " + std::string(value) + " is not allowed in a package layout");
        if (std::string_view(element) == "property" && name == "name") {
            std::string property(value);
            // GObject takes underscores and hyphens in property names as the same, so
            // "custom_image" has to be looked up as "custom-image".
            std::replace(property.begin(), property.end(), '_', '-');
            if (fileProperties.count(property))
                return fail("property \"" + property + "\" is not allowed in a package layout");
        }
    }
}

void CheckEnd(GMarkupParseContext*, const char*, gpointer data, GError**) {
    --static_cast<LayoutCheck*>(data)->depth;
}

// A path inside `root` named by a package-relative name, or empty when it would leave it.
std::string InsidePath(const fs::path& root, const std::string& name) {
    // Resolves dots by text alone: "img/../door.png" becomes "door.png", while
    // "img/../../door.png" becomes "../door.png" and is refused below.
    const fs::path relative = fs::path(name).lexically_normal();
    if (name.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == "..")
        return {};
    std::error_code ec;
    // This second look follows symbolic links on disk, so a link that leads out of the folder
    // shows its real place.
    const fs::path full = fs::weakly_canonical(root / relative, ec);
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec)
        return {};
    // Compared part by part rather than as text, so /p/bundle2 does not count as lying inside
    // /p/bundle.
    auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    return b == base.end() ? full.string() : std::string();
}

}  // namespace

// Runs the markup through the parser without building anything. The error pointer may be null, and
// then only the result is given.
bool CheckBundleLayout(const std::string& text, std::string* error) {
    LayoutCheck check;
    GMarkupParser parser{};
    parser.start_element = CheckStart;
    parser.end_element = CheckEnd;
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &check, nullptr);
    GError* gerror = nullptr;
    // The second call is needed for text that simply stops: it fails when elements are still open
    // at the end.
    const bool ok =
        g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), &gerror) &&
        g_markup_parse_context_end_parse(context, &gerror);
    // The check's own reason comes first, then the parser's message for markup that is not well
    // formed.
    if (!ok && error)
        *error = !check.error.empty() ? check.error : gerror ? gerror->message : "the layout does not parse";
    g_clear_error(&gerror);
    g_markup_parse_context_free(context);
    return ok;
}

AssetBundleLoader::AssetBundleLoader(platform::IHttpClient& http, platform::IZipArchiveOpener& zips,
                                     GtkWidget* box, Options options)
    : mHttp(http), mZips(zips), mBox(box), mOptions(std::move(options)) {
    // Held so that the destructor can still take its widgets and key controller off the box.
    g_object_ref(mBox);
    mKeys = gtk_event_controller_key_new();
    g_signal_connect(mKeys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods,
                                    gpointer data) -> gboolean {
                         // Shift and the lock keys may be held, but Ctrl, Alt and Super rule the
                         // key out. Both paths return FALSE, so the key press still reaches other
                         // handlers.
                         if ((keyval != GDK_KEY_c && keyval != GDK_KEY_C) ||
                             (mods & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)))
                             return FALSE;
                         static_cast<AssetBundleLoader*>(data)->ForceUpdate();
                         return FALSE;
                     }),
                     this);
    // The box owns the controller from here on; mKeys is a plain pointer, valid while the
    // controller stays on it.
    gtk_widget_add_controller(mBox, mKeys);
}

AssetBundleLoader::~AssetBundleLoader() {
    *mAlive = false;
    // The alive flag is cleared before this, so a completion that still arrives does not enter
    // Downloaded.
    mRequest.Abort();
    g_signal_handlers_disconnect_by_data(mKeys, this);
    gtk_widget_remove_controller(mBox, mKeys);
    for (GtkWidget* w : mObjects) {
        // A widget may have been moved or taken out since, so it is removed only if this box still
        // holds it. The loader's own reference is dropped either way.
        if (gtk_widget_get_parent(w) == mBox)
            gtk_box_remove(GTK_BOX(mBox), w);
        g_object_unref(w);
    }
    g_object_unref(mBox);
}

// The callback can run before this returns, as it does when the folder cannot be created.
void AssetBundleLoader::Start(DoneCallback done) {
    mDone = std::move(done);
    std::error_code ec;
    fs::create_directories(mOptions.folder, ec);
    if (ec)
        return Finish(false, "cannot create " + mOptions.folder + ": " + ec.message());
    platform::HttpRequest request = platform::HttpRequest::Get(mOptions.bundleURL);
    request.timeoutSeconds = mOptions.timeoutSeconds;
    request.downloadPath = (fs::path(mOptions.folder) / "bundle.zip").string();
    // Stopped as soon as more arrives than a package may hold.
    std::weak_ptr<bool> alive = mAlive;
    // The expected size stops a too large package as soon as it is announced; the received count
    // catches one that announces no size or too small a one.
    request.onProgress = [this, alive](uint64_t received, uint64_t expected) {
        if (alive.lock() && (received > mOptions.maxDownloadBytes || expected > mOptions.maxDownloadBytes))
            mRequest.Abort();
    };
    mRequest = mHttp.Send(std::move(request), [this, alive](const platform::HttpResponse& response) {
        // The weak pointer alone is not enough: the flag is also false from the first line of the
        // destructor on, before its memory is released.
        if (auto a = alive.lock(); a && *a)
            Downloaded(response);
    });
}

void AssetBundleLoader::Downloaded(const platform::HttpResponse& response) {
    mRequest = {};
    std::error_code ec;
    if (!response.Ok()) {
        if (!response.downloadPath.empty())
            fs::remove(response.downloadPath, ec);
        // While the loader lives, only the size limit in onProgress aborts the request, so an
        // aborted response can be reported as a package that is too large.
        const std::string error = response.aborted ? "the package is larger than " +
                                                         std::to_string(mOptions.maxDownloadBytes) + " bytes"
                                                   : response.error;
        platform::Debug::LogError("WWW download had an error:" + error);
        return Finish(false, "WWW download had an error:" + error);
    }
    const std::string zip = response.downloadPath;
    const fs::path unpacked = fs::path(mOptions.folder) / "bundle";
    bool ok = false;
    std::string error;
    // The stored file is measured again, so the limit holds even if no progress report came after
    // the last bytes.
    const uint64_t size = zip.empty() ? 0 : fs::file_size(zip, ec);
    if (zip.empty() || ec) {
        error = "the package was not stored";
    } else if (size > mOptions.maxDownloadBytes) {
        error = "the package is larger than " + std::to_string(mOptions.maxDownloadBytes) + " bytes";
    } else {
        // Files left from an earlier run would otherwise be found as layouts of this package.
        fs::remove_all(unpacked, ec);
        Client::Util::ZipUtility unzip(mZips, mOptions.maxUnpackedBytes);
        // Tested whole first; a damaged or oversized archive unpacks nothing.
        if (!unzip.UnZip(zip, unpacked.string()) || !fs::is_directory(unpacked, ec))
            error = "the package is damaged, too large or holds unsafe names";
        else
            ok = Instantiate(unpacked.string(), &error);
    }
    // The package itself is not kept; its objects are.
    fs::remove(zip, ec);
    // Nothing needs the files any more: layouts have been built and pictures decoded into textures
    // in memory.
    fs::remove_all(unpacked, ec);
    if (!ok)
        platform::Debug::LogError("AssetBundleLoader: " + error);
    Finish(ok, error);
}

// Works in two phases. First every layout is checked and built, with its top-level widgets
// collected in a local list; only when all have succeeded are they appended to the box. On failure
// the error text names the layout at fault.
bool AssetBundleLoader::Instantiate(const std::string& folder, std::string* error) {
    std::vector<fs::path> layouts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped, so a layout is read only from a real file in the folder. The
        // extension must be lower case.
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path().extension() == ".ui")
            layouts.push_back(it->path());
    }
    if (ec) {
        *error = "cannot read the package: " + ec.message();
        return false;
    }
    if (layouts.empty()) {
        *error = "the package holds no layout";
        return false;
    }
    if (layouts.size() > mOptions.maxLayouts) {
        *error = "the package holds more than " + std::to_string(mOptions.maxLayouts) + " layouts";
        return false;
    }
    // Directory order is not defined; sorting gives the same order of widgets each time.
    std::sort(layouts.begin(), layouts.end());
    // Every layout is checked and built before any object is shown: a bad package adds nothing.
    std::vector<GtkWidget*> objects;
    auto drop = [&objects] {
        for (GtkWidget* w : objects)
            g_object_unref(w);
    };
    // Shared by the builders of all layouts. Each builder takes its own reference, and this one is
    // released after the loop.
    GtkBuilderScope* scope = GTK_BUILDER_SCOPE(g_object_new(lumaro_bundle_scope_get_type(), nullptr));
    bool ok = true;
    for (const fs::path& path : layouts) {
        const std::string name = fs::relative(path, folder, ec).string();
        // A size that cannot be read comes back as the largest possible number, so such a file is
        // refused here too.
        if (fs::file_size(path, ec) > mOptions.maxLayoutBytes) {
            *error = name + " is larger than " + std::to_string(mOptions.maxLayoutBytes) + " bytes";
            ok = false;
            break;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::string why;
        if (!CheckBundleLayout(text, &why)) {
            *error = name + ": " + why;
            ok = false;
            break;
        }
        // One builder for each layout, so two layouts may use the same ids.
        GtkBuilder* builder = gtk_builder_new();
        gtk_builder_set_scope(builder, scope);
        GError* gerror = nullptr;
        if (!gtk_builder_add_from_string(builder, text.data(), static_cast<gssize>(text.size()), &gerror)) {
            *error = name + ": " + (gerror ? gerror->message : "does not build");
            g_clear_error(&gerror);
            g_object_unref(builder);
            ok = false;
            break;
        }
        // The list is new but its objects are borrowed from the builder, so only the list is
        // freed, and the builder must live until the wanted widgets are referenced.
        GSList* all = gtk_builder_get_objects(builder);
        for (GSList* l = all; l && ok; l = l->next) {
            GObject* object = G_OBJECT(l->data);
            const char* id = gtk_buildable_get_buildable_id(GTK_BUILDABLE(object));
            if (id && std::string_view(id).starts_with(PICTURE_ID_PREFIX) && GTK_IS_PICTURE(object)) {
                const std::string pictureName =
                    std::string(id).substr(std::char_traits<char>::length(PICTURE_ID_PREFIX));
                const std::string file = InsidePath(folder, pictureName);
                std::ifstream picture(file, std::ios::binary);
                // A name that leads out of the folder has an empty path and yields no bytes; the
                // message below then says it is not in the package.
                const std::string bytes =
                    file.empty() ? std::string() : std::string((std::istreambuf_iterator<char>(picture)), {});
                GdkTexture* texture = DecodePicture(bytes.data(), bytes.size(), mOptions.pictures, &why);
                if (!texture) {
                    *error = name + ": picture " + pictureName + ": " +
                             (file.empty() ? "not in the package" : why);
                    ok = false;
                    break;
                }
                gtk_picture_set_paintable(GTK_PICTURE(object), GDK_PAINTABLE(texture));
                // The picture widget keeps its own reference to the texture.
                g_object_unref(texture);
            }
        }
        // The layout's top-level widgets (windows are not objects a box can hold).
        for (GSList* l = all; l && ok; l = l->next) {
            // A widget with a parent comes along with that parent, so only the outermost ones are
            // collected. The reference taken here keeps them alive when the builder goes.
            if (GTK_IS_WIDGET(l->data) && !GTK_IS_ROOT(l->data) &&
                !gtk_widget_get_parent(GTK_WIDGET(l->data)))
                objects.push_back(GTK_WIDGET(g_object_ref_sink(l->data)));
        }
        g_slist_free(all);
        g_object_unref(builder);
        if (!ok)
            break;
    }
    g_object_unref(scope);
    if (!ok) {
        // Also releases the widgets of earlier layouts that built well, so the box is left as it
        // was.
        drop();
        return false;
    }
    for (GtkWidget* w : objects) {
        gtk_box_append(GTK_BOX(mBox), w);
        // The box takes a reference of its own; the one from the collecting step passes to
        // mObjects and is released in the destructor.
        mObjects.push_back(w);
    }
    platform::Debug::Log("AssetBundleLoader: added " + std::to_string(objects.size()) + " objects from " +
                         mOptions.bundleURL);
    return true;
}

// Has the added widgets and the box measured again at the next layout pass. The C key on the box
// leads here.
void AssetBundleLoader::ForceUpdate() {
    platform::Debug::Log("C");
    for (GtkWidget* w : mObjects)
        gtk_widget_queue_resize(w);
    gtk_widget_queue_resize(mBox);
}

void AssetBundleLoader::Finish(bool ok, const std::string& error) {
    // Moved out before the call, so it runs at most once for each Start, and the callback may call
    // Start again without its new callback being lost.
    if (auto done = std::move(mDone))
        done(ok, error);
}

}  // namespace Lumaro::Desktop
