#include "platform/secret/secret_store.h"

#include "platform/wide_text.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace vm {

namespace {

constexpr char kSecretServiceName[] = "org.freedesktop.secrets";
// The availability check's bounds: long enough for a loaded desktop to
// answer, short enough that a stalled bus never holds the window for long.
constexpr guint kBusConnectTimeoutMs = 5000;
constexpr gint kBusCallTimeoutMs = 3000;
// ERROR_INVALID_DATA: a reply the protocol does not allow.
constexpr HRESULT kMalformedReply = HRESULT_FROM_WIN32(13);

const SecretSchema* veldmarkSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.orvanta.Veldmark.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "name";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Overwrites a copy of a secret before its memory is given back.
void wipe(std::string& text)
{
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
}

HRESULT hresultFromSecretError(int code)
{
    switch (code) {
    case SECRET_ERROR_IS_LOCKED:
        return E_ACCESSDENIED;
    case SECRET_ERROR_PROTOCOL:
        return kMalformedReply;
    case SECRET_ERROR_NO_SUCH_OBJECT:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    default:
        return E_FAIL;
    }
}

HRESULT hresultFromBusError(int code)
{
    switch (code) {
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
        return E_ACCESSDENIED;
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        return kSecretStoreUnavailable;
    case G_DBUS_ERROR_NO_MEMORY:
        return E_OUTOFMEMORY;
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_PROPERTY:
    case G_DBUS_ERROR_INVALID_ARGS:
    case G_DBUS_ERROR_INVALID_SIGNATURE:
        return kMalformedReply;
    default:
        return E_FAIL;
    }
}

HRESULT hresultFromIoError(int code)
{
    switch (code) {
    case G_IO_ERROR_CANCELLED:
        return E_ABORT;
    case G_IO_ERROR_TIMED_OUT:
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    case G_IO_ERROR_PERMISSION_DENIED:
        return E_ACCESSDENIED;
    case G_IO_ERROR_CLOSED:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_BROKEN_PIPE:
        return kSecretStoreUnavailable;
    case G_IO_ERROR_INVALID_DATA:
        return kMalformedReply;
    default:
        return E_FAIL;
    }
}

// The result code of a failed call, taking the error's ownership. A
// failure without an error is a dismissed prompt.
HRESULT takeError(GError* error)
{
    if (!error)
        return E_ABORT;
    HRESULT hr = E_FAIL;
    if (error->domain == SECRET_ERROR)
        hr = hresultFromSecretError(error->code);
    else if (error->domain == G_DBUS_ERROR)
        hr = hresultFromBusError(error->code);
    else if (error->domain == G_IO_ERROR)
        hr = hresultFromIoError(error->code);
    g_error_free(error);
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT checkName(const char* name)
{
    if (!name || !*name || !g_utf8_validate(name, -1, nullptr))
        return E_INVALIDARG;
    return S_OK;
}

// The connection attempt of `connectWithin`, on the heap: an attempt that
// outlives its wait is left to its fate, never touched again.
struct ConnectAttempt {
    GDBusConnection* connection = nullptr;
    bool done = false;
};

void onConnected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* attempt = static_cast<ConnectAttempt*>(data);
    attempt->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
    attempt->done = true;
}

gboolean onConnectTimeout(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// A private connection to the bus at `address`, or null when none is made
// within the timeout. The attempt runs on a context of its own, so neither
// the caller's context nor the shared session bus is touched.
GDBusConnection* connectWithin(const char* address, guint timeoutMs)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto* attempt = new ConnectAttempt;
    GCancellable* cancellable = g_cancellable_new();
    g_dbus_connection_new_for_address(address,
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancellable, onConnected, attempt);
    bool timedOut = false;
    GSource* timer = g_timeout_source_new(timeoutMs);
    g_source_set_callback(timer, onConnectTimeout, &timedOut, nullptr);
    g_source_attach(timer, context);
    while (!attempt->done && !timedOut)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    GDBusConnection* connection = nullptr;
    if (attempt->done) {
        connection = attempt->connection;
        delete attempt;
    } else {
        // The callback is only ever run by this context, which nobody
        // iterates from now on: the attempt stays allocated for it.
        g_cancellable_cancel(cancellable);
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return connection;
}

// Whether the bus answers `method` of the bus itself with a reply that
// names the Secret Service.
bool busNamesSecretService(GDBusConnection* connection, const char* method, GVariant* parameters,
                           const GVariantType* replyType)
{
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, replyType,
                                                  G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr);
    if (!reply)
        return false;
    bool named = false;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        named = owned;
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        while (!named && g_variant_iter_next(names, "&s", &name))
            named = std::strcmp(name, kSecretServiceName) == 0;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return named;
}

bool secretServiceReachable()
{
    // Without the variable gio would try to launch a bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address || !g_dbus_is_supported_address(address, nullptr))
        return false;
    GDBusConnection* connection = connectWithin(address, kBusConnectTimeoutMs);
    if (!connection)
        return false;
    const bool reachable = busNamesSecretService(connection, "NameHasOwner", g_variant_new("(s)", kSecretServiceName),
                                                 G_VARIANT_TYPE("(b)")) ||
                           busNamesSecretService(connection, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return reachable;
}

class SystemSecretStore final : public SecretStore {
public:
    ~SystemSecretStore() override
    {
        if (sessionBus_)
            g_object_unref(sessionBus_);
    }

    bool isAvailable() override
    {
        if (!available_)
            available_ = secretServiceReachable() && holdSessionBus();
        return *available_;
    }

    HRESULT storeSecret(const char* name, std::u16string_view secret) override
    {
        HRESULT hr = checkName(name);
        if (FAILED(hr))
            return hr;
        // The keyring keeps zero-terminated texts.
        if (secret.find(u'\0') != std::u16string_view::npos)
            return E_INVALIDARG;
        if (!isAvailable())
            return kSecretStoreUnavailable;
        std::string text = utf16ToUtf8(secret);
        const std::string label = std::string("Veldmark: ") + name;
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(veldmarkSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                           text.c_str(), nullptr, &error, "name", name, nullptr);
        wipe(text);
        if (stored) {
            if (error)
                g_error_free(error);
            return S_OK;
        }
        return takeError(error);
    }

    HRESULT lookupSecret(const char* name, std::u16string* out) override
    {
        if (!out)
            return E_POINTER;
        out->clear();
        HRESULT hr = checkName(name);
        if (FAILED(hr))
            return hr;
        if (!isAvailable())
            return kSecretStoreUnavailable;
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(veldmarkSchema(), nullptr, &error, "name", name, nullptr);
        if (error) {
            if (text)
                secret_password_free(text);
            return takeError(error);
        }
        if (!text)
            return S_FALSE;
        *out = utf8ToUtf16(text);
        secret_password_free(text);
        return S_OK;
    }

    HRESULT eraseSecret(const char* name) override
    {
        HRESULT hr = checkName(name);
        if (FAILED(hr))
            return hr;
        if (!isAvailable())
            return kSecretStoreUnavailable;
        GError* error = nullptr;
        secret_password_clear_sync(veldmarkSchema(), nullptr, &error, "name", name, nullptr);
        return error ? takeError(error) : S_OK;
    }

private:
    // The keyring's calls go over gio's shared session bus, which would end
    // the process when the bus goes away: the store holds it with that
    // turned off for as long as it lives.
    bool holdSessionBus()
    {
        sessionBus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!sessionBus_)
            return false;
        g_dbus_connection_set_exit_on_close(sessionBus_, FALSE);
        return true;
    }

    std::optional<bool> available_;
    GDBusConnection* sessionBus_ = nullptr;
};

} // namespace

std::shared_ptr<SecretStore> makeSystemSecretStore() { return std::make_shared<SystemSecretStore>(); }

} // namespace vm
