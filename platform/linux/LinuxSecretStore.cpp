/*
 * Keeps secrets in the desktop's Secret Service through libsecret, or in a file when no such
 * service can be reached. The choice is made once, when the combined store is constructed, by
 * asking the session bus whether the service runs or can be started; from then on calls go to the
 * chosen store. The calls to the service are synchronous, so a caller waits for the reply.
 */
#include "platform/linux/LinuxSecretStore.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Debug.h"
#include "platform/linux/FileSecretStore.h"

namespace platform::linux_impl {

namespace {

// Items are found by schema name and the "key" attribute, so changing either makes secrets stored
// earlier unfindable. Static, because its address is handed out.
const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "org.lumaro.Secret",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// Logs the failure without the secret.
void LogFailure(const char* what, const std::string& key, GError* error) {
    Debug::LogError(std::string("LibSecretStore: cannot ") + what + " " + key + ": " +
                    (error ? error->message : "unknown error"));
    if (error)
        g_error_free(error);
}

// Handles two bus methods of different shape: NameHasOwner takes the name and replies with one
// boolean, the other takes nothing and replies with a list to search. An error or a wait over 2000
// ms counts as not found.
bool BusHasName(GDBusConnection* bus, const char* method, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        g_strcmp0(method, "NameHasOwner") == 0 ? g_variant_new("(s)", name) : nullptr,
        g_strcmp0(method, "NameHasOwner") == 0 ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) {
        if (error)
            g_error_free(error);
        return false;
    }
    bool found = false;
    if (g_strcmp0(method, "NameHasOwner") == 0) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned;
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* each = nullptr;
        // "&s" lends a pointer into the reply instead of copying, so the reply is released only
        // after the search.
        while (!found && g_variant_iter_next(names, "&s", &each))
            found = g_strcmp0(each, name) == 0;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}

}  // namespace

bool LibSecretStore::ServiceAvailable() {
    // Without an address GLib would try to autolaunch a bus; a headless machine has none.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address)
        return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error)
            g_error_free(error);
        return false;
    }
    // A service that is not running yet still counts if the bus can start it on demand.
    bool available = BusHasName(bus, "NameHasOwner", "org.freedesktop.secrets") ||
                     BusHasName(bus, "ListActivatableNames", "org.freedesktop.secrets");
    g_object_unref(bus);
    return available;
}

std::optional<std::string> LibSecretStore::Get(const std::string& key) {
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) {
        LogFailure("read", key, error);
        return std::nullopt;
    }
    // No error and no value means that the key is not stored, which is not logged.
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built from the length, so a secret with zero bytes in it survives, and copied before the
    // value is released.
    std::string result(bytes, length);
    secret_value_unref(value);
    return result;
}

bool LibSecretStore::Set(const std::string& key, const std::string& value) {
    GError* error = nullptr;
    std::string label = "Lumaro: " + key;
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    gboolean ok = secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    secret, nullptr, &error, "key", key.c_str(), nullptr);
    secret_value_unref(secret);
    if (!ok || error) {
        LogFailure("store", key, error);
        return false;
    }
    return true;
}

bool LibSecretStore::Delete(const std::string& key) {
    GError* error = nullptr;
    // The boolean result only tells whether an item was removed, so deleting an absent key counts
    // as success.
    secret_password_clear_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) {
        LogFailure("delete", key, error);
        return false;
    }
    return true;
}

LinuxSecretStore::LinuxSecretStore(const std::string& fallbackFile) {
    if (LibSecretStore::ServiceAvailable()) {
        mStore = std::make_unique<LibSecretStore>();
        mUsesSecretService = true;
        return;
    }
    Debug::LogWarning("LinuxSecretStore: no Secret Service is running; secrets are kept in " + fallbackFile +
                      ", readable only by this user");
    mStore = std::make_unique<FileSecretStore>(fallbackFile);
}

std::string LinuxSecretStore::DefaultFallbackFile(const std::string& persistentDataPath) {
    return (std::filesystem::path(persistentDataPath) / "private" / "secrets").string();
}

}  // namespace platform::linux_impl
