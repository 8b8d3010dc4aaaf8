/*
 * Puts a picture file on the clipboard while offering to save it, and writes pictures of the
 * window to disk. Both jobs end after the call has returned: the save dialog answers through a
 * signal and the window reports its PNG through a callback. What they still need by then travels
 * with them, the texture as data on the dialog and the paths inside the callback.
 */
#include "desktop/DesktopShare.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>

#include "desktop/DesktopWindow.h"
#include "platform/Debug.h"

namespace Lumaro::Desktop {

bool ShareImage(DesktopWindow& window, const std::string& imagePath) {
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(imagePath.c_str(), &error);
    if (!texture) {
        platform::Debug::LogWarning("DesktopShare: cannot read " + imagePath + ": " +
                                    (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return false;
    }
    gdk_clipboard_set_texture(gtk_widget_get_clipboard(GTK_WIDGET(window.Window())), texture);
    window.ShowToast("Picture copied to the clipboard");

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Save the picture", window.Window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "lumaro.png");
    // Pictures go to the user's picture folder unless they pick another.
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    // The special folder can be null or no longer exist; the home folder serves in both cases.
    GFile* folder = g_file_new_for_path(
        pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR) ? pictures : g_get_home_dir());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder, nullptr);
    g_object_unref(folder);
    // Hands our texture reference to the dialog, so the picture lives until the response handler
    // drops the dialog.
    g_object_set_data_full(G_OBJECT(dialog), "texture", texture, g_object_unref);
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer) {
            if (response == GTK_RESPONSE_ACCEPT) {
                GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
                // Null when the chosen place has no local path; nothing is written then.
                char* path = file ? g_file_get_path(file) : nullptr;
                auto* picture = static_cast<GdkTexture*>(g_object_get_data(G_OBJECT(d), "texture"));
                if (path && !gdk_texture_save_to_png(picture, path))
                    platform::Debug::LogWarning(std::string("DesktopShare: cannot write ") + path);
                g_free(path);
                if (file)
                    g_object_unref(file);
            }
            g_object_unref(d);
        }),
        nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
}

void CaptureWindow(DesktopWindow& window, const std::string& path, std::function<bool()> wanted) {
    // For shot.png this is shot.png.part in the same folder, so the rename does not cross file
    // systems.
    const std::string part = path + ".part";
    window.SaveWindowPng(part, [path, part, wanted = std::move(wanted)](bool ok, const std::string& error) {
        std::error_code ec;
        // Asked only after a successful write; an empty `wanted` keeps the picture.
        if (ok && wanted && !wanted()) {
            std::filesystem::remove(part, ec);
            return;
        }
        if (ok)
            std::filesystem::rename(part, path, ec);
        // `ec` can only come from the rename here, so each failure logs its own message.
        if (!ok || ec) {
            platform::Debug::LogWarning("DesktopShare: the screenshot was not saved: " +
                                        (ok ? ec.message() : error));
            std::filesystem::remove(part, ec);
        }
    });
}

}  // namespace Lumaro::Desktop
