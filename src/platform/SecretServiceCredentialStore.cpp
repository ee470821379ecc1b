/*
 * Stores, looks up and clears secrets through blocking libsecret calls. The three operations share
 * one schema and the "account" attribute, which is how a later read or remove finds what a write
 * stored. Errors go to the system log and reach the caller only as none or false.
 */
#include "platform/SecretServiceCredentialStore.h"

#include "platform/SystemLog.h"

#include <libsecret/secret.h>

namespace tarnwell {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.tarnwell.Credentials",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// Logs why the store failed; the error text names the operation, never the value.
void logFailure(const char* operation, GError* error) {
    // Takes over `error` and frees it, so callers must not use it afterwards; a null error logs
    // nothing.
    if (!error) return;
    writeSystemLog(std::string("[Credentials] ") + operation + " failed: " + error->message);
    g_error_free(error);
}

} // namespace

std::optional<std::string> SecretServiceCredentialStore::read(const std::string& key) {
    GError* error = nullptr;
    // No value and no error means that no item matches; the caller gets none, as after a failure,
    // but nothing is logged.
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "account", key.c_str(), nullptr);
    if (!value) {
        logFailure("read", error);
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied with its length, so zero bytes survive, and before the unref, because `bytes` belongs
    // to `value`.
    std::string text(bytes, length);
    secret_value_unref(value);
    return text;
}

bool SecretServiceCredentialStore::write(const std::string& key, const std::string& value) {
    // Binary so that any bytes survive; the content type marks it as text for other tools.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    std::string label = "Tarnwell: " + key;
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                        nullptr, &error, "account", key.c_str(), nullptr);
    secret_value_unref(secret);
    if (!stored) logFailure("write", error);
    else if (error) g_error_free(error);
    return stored;
}

bool SecretServiceCredentialStore::remove(const std::string& key) {
    GError* error = nullptr;
    // The call also returns false when nothing matched, so only `error` decides: removing an
    // absent key succeeds.
    secret_password_clear_sync(schema(), nullptr, &error, "account", key.c_str(), nullptr);
    if (error) {
        logFailure("remove", error);
        return false;
    }
    return true;
}

CredentialStore& CredentialStore::shared() {
    static SecretServiceCredentialStore store;
    return store;
}

} // namespace tarnwell
