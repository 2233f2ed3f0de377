/*
 * Runs a dbus-daemon of its own and, on a second thread, answers the Secret Service protocol on it
 * from items held in memory. Starting writes the bus configuration, spawns the daemon, reads its
 * address and waits until the service thread reports whether it got its name. Requests then arrive
 * on that thread's main context, go to a handler by interface name, and read or change the shared
 * items under one mutex, which the snapshot for callers takes too. Stopping joins the service
 * thread and frees its state before the daemon is ended.
 */
#include "platform/secret/tests/private_secret_service.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <vector>

// POSIX has the program declare this itself. The daemon is spawned with it and so inherits the
// whole environment.
extern char** environ;

namespace vm::testing {

namespace {

constexpr char kServiceName[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kCollectionPath[] = "/org/freedesktop/secrets/collection/login";
// libsecret addresses the default collection by this alias path when it stores. The collection
// handlers never look at the path, so the alias and the login collection show the same items.
constexpr char kDefaultAliasPath[] = "/org/freedesktop/secrets/aliases/default";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kCollectionInterface[] = "org.freedesktop.Secret.Collection";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
constexpr char kSessionInterface[] = "org.freedesktop.Secret.Session";

// gio checks a call's method name and argument types against this text before a handler runs,
// which is why the handlers unpack parameters without testing their types. A method or property
// added to a handler must be declared here as well, or it is never reached.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg type="ao" direction="in"/><arg type="o" direction="in"/><arg type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/><arg type="b" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg type="o" direction="out"/></method>
    <method name="GetSecret">
      <arg type="o" direction="in"/><arg type="(oayays)" direction="out"/>
    </method>
    <method name="SetSecret"><arg type="(oayays)" direction="in"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

using Attributes = std::map<std::string, std::string>;

Attributes readAttributes(GVariant* dictionary)
{
    Attributes attributes;
    GVariantIter iter;
    g_variant_iter_init(&iter, dictionary);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    // With "&s" the strings point into the dictionary and are not freed here; the map makes its
    // own copies, so the result outlives the variant. A key given twice keeps its last value.
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &value))
        attributes[key] = value;
    return attributes;
}

GVariant* byteArray(const std::string& bytes)
{
    // Gives an empty array a valid address to point at. The size passed is then 0, so this byte is
    // never read.
    static const char none = 0;
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.empty() ? &none : bytes.data(), bytes.size(), 1);
}

// The result is a floating reference, which the "@" in the caller's format string or builder call
// takes over; callers must not unref it.
GVariant* secretValue(const char* session, const std::string& secret)
{
    // The order is session, parameters, value, content type. The parameters stay empty because a
    // plain session sends the value unencrypted.
    return g_variant_new("(o@ay@ays)", session, byteArray(""), byteArray(secret), "text/plain");
}

std::string readSecretBytes(GVariant* secret)
{
    // Child 2 of (oayays) is the value, after the session and the parameters. The bytes are copied
    // by length, so zero bytes survive, and they must be copied before the unref because `data`
    // points into the variant.
    GVariant* value = g_variant_get_child_value(secret, 2);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(value, &size, 1);
    std::string bytes(static_cast<const char*>(data), size);
    g_variant_unref(value);
    return bytes;
}

} // namespace

// What the service thread and the owner share. The request handlers and property() lock the mutex
// themselves; matching() and registerObject() do not, because handlers call them with it held and
// std::mutex cannot be locked twice by one thread. `registrations` and `itemRegistrations` are
// used on the service thread alone.
struct PrivateSecretService::State {
    mutable std::mutex mutex;
    std::map<std::string, FakeSecretItem> items;
    std::map<std::string, guint> itemRegistrations;
    // The counters only go up, so a path is never given out twice: after items 1 and 2 are made
    // and 1 is deleted, the next one is 3.
    int nextItem = 1;
    int nextSession = 1;
    // Atomic because the stopping thread sets it while the service loop reads it without the
    // mutex.
    std::atomic<bool> stop{false};
    GMainContext* context = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;

    GDBusInterfaceInfo* interface(const char* name) const { return g_dbus_node_info_lookup_interface(node, name); }
    void registerObject(const std::string& path, const char* interfaceName);

    // An item matches when it has every attribute of the query with the same value; extra
    // attributes on the item do not matter. The query {name=a} finds an item {name=a, kind=b},
    // {name=a, kind=c} does not, and an empty query finds all items.
    std::vector<std::string> matching(const Attributes& query) const
    {
        std::vector<std::string> paths;
        for (const auto& [path, item] : items) {
            bool all = true;
            for (const auto& [key, value] : query) {
                const auto found = item.attributes.find(key);
                all = all && found != item.attributes.end() && found->second == value;
            }
            if (all)
                paths.push_back(path);
        }
        return paths;
    }

    void serviceCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void collectionCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void itemCall(const std::string& path, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* property(const std::string& path, const char* interfaceName, const char* name) const;
};

namespace {

GVariant* objectPaths(const std::vector<std::string>& paths)
{
    GVariantBuilder builder;
    // The type is named up front so that an empty list still ends as a valid "ao"; a builder could
    // not infer the element type from no elements.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
    for (const std::string& path : paths)
        g_variant_builder_add(&builder, "o", path.c_str());
    return g_variant_builder_end(&builder);
}

// gio calls this on the service thread. The only interface left for the last branch is the
// session's, whose Close gets an empty reply; the session object itself stays registered until
// serve() ends.
void onMethodCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interfaceName, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* state = static_cast<PrivateSecretService::State*>(data);
    if (std::strcmp(interfaceName, kServiceInterface) == 0)
        state->serviceCall(method, parameters, invocation);
    else if (std::strcmp(interfaceName, kCollectionInterface) == 0)
        state->collectionCall(method, parameters, invocation);
    else if (std::strcmp(interfaceName, kItemInterface) == 0)
        state->itemCall(path, method, parameters, invocation);
    else
        g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar* interfaceName,
                        const gchar* name, GError** error, gpointer data)
{
    GVariant* value = static_cast<PrivateSecretService::State*>(data)->property(path, interfaceName, name);
    // gio requires an error to be set whenever a getter returns null, so the null from property()
    // becomes a D-Bus error here.
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

// There is no setter because the introspection text declares every property read-only.
const GDBusInterfaceVTable kVTable = {onMethodCall, onGetProperty, nullptr, {}};

} // namespace

// Must run on the service thread: gio delivers an object's calls to the context that is the
// thread's default at registration. Item ids are kept by path so that Delete can remove a single
// object; the others stay until the service ends.
void PrivateSecretService::State::registerObject(const std::string& path, const char* interfaceName)
{
    // The state is passed as a bare pointer with no free function, so it has to outlive the
    // registration. serve() unregisters everything before stopService() drops the state.
    const guint id = g_dbus_connection_register_object(connection, path.c_str(), interface(interfaceName), &kVTable,
                                                       this, nullptr, nullptr);
    if (std::strcmp(interfaceName, kItemInterface) == 0)
        itemRegistrations[path] = id;
    else
        registrations.push_back(id);
}

void PrivateSecretService::State::serviceCall(const char* method, GVariant* parameters,
                                              GDBusMethodInvocation* invocation)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (std::strcmp(method, "OpenSession") == 0) {
        const gchar* algorithm = nullptr;
        g_variant_get_child(parameters, 0, "&s", &algorithm);
        // libsecret first proposes an encrypted session and falls back to "plain" when it gets
        // exactly this NotSupported error; a different error would make opening the session fail.
        if (std::strcmp(algorithm, "plain") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "only plain sessions");
            return;
        }
        const std::string session = std::string(kServicePath) + "/session/" + std::to_string(nextSession++);
        registerObject(session, kSessionInterface);
        // The variant is the algorithm's output, which is an empty string for plain sessions.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(vo)", g_variant_new_string(""), session.c_str()));
    } else if (std::strcmp(method, "SearchItems") == 0) {
        GVariant* query = g_variant_get_child_value(parameters, 0);
        const std::vector<std::string> found = matching(readAttributes(query));
        g_variant_unref(query);
        // The first list holds the unlocked matches, the second the locked ones. Nothing is ever
        // locked here, so the second is empty.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@ao@ao)", objectPaths(found), objectPaths({})));
    } else if (std::strcmp(method, "Unlock") == 0) {
        GVariant* paths = g_variant_get_child_value(parameters, 0);
        // Reports every requested path as unlocked, known or not. The prompt path "/" means that
        // no prompt is needed, so the client does not wait for one. The new tuple takes its own
        // reference to `paths`, hence the unref after it.
        GVariant* reply = g_variant_new("(@ao@o)", paths, g_variant_new_object_path("/"));
        g_variant_unref(paths);
        g_dbus_method_invocation_return_value(invocation, reply);
    } else if (std::strcmp(method, "GetSecrets") == 0) {
        GVariantIter* paths = nullptr;
        const gchar* session = nullptr;
        // "ao" allocates an iterator that must be freed below, while "&o" only borrows the session
        // path from `parameters`.
        g_variant_get(parameters, "(ao&o)", &paths, &session);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{o(oayays)}"));
        const gchar* path = nullptr;
        while (g_variant_iter_next(paths, "&o", &path)) {
            // A path with no item is left out of the reply instead of failing the whole call.
            const auto item = items.find(path);
            if (item != items.end())
                g_variant_builder_add(&builder, "{o@(oayays)}", path, secretValue(session, item->second.secret));
        }
        g_variant_iter_free(paths);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&builder)));
    } else if (std::strcmp(method, "ReadAlias") == 0) {
        const gchar* alias = nullptr;
        g_variant_get_child(parameters, 0, "&s", &alias);
        // "/" is the protocol's way of saying that the alias names no collection.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(o)", std::strcmp(alias, "default") == 0 ? kCollectionPath : "/"));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method);
    }
}

void PrivateSecretService::State::collectionCall(const char* method, GVariant* parameters,
                                                 GDBusMethodInvocation* invocation)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (std::strcmp(method, "CreateItem") == 0) {
        GVariant* properties = g_variant_get_child_value(parameters, 0);
        GVariant* secret = g_variant_get_child_value(parameters, 1);
        gboolean replace = FALSE;
        g_variant_get_child(parameters, 2, "b", &replace);
        FakeSecretItem item;
        item.secret = readSecretBytes(secret);
        const gchar* label = nullptr;
        if (g_variant_lookup(properties, "org.freedesktop.Secret.Item.Label", "&s", &label))
            item.label = label;
        // Null when the property is absent or has another type; the item is then kept without
        // attributes.
        if (GVariant* attributes = g_variant_lookup_value(properties, "org.freedesktop.Secret.Item.Attributes",
                                                          G_VARIANT_TYPE("a{ss}"))) {
            item.attributes = readAttributes(attributes);
            g_variant_unref(attributes);
        }
        g_variant_unref(secret);
        g_variant_unref(properties);
        std::string path;
        // Replacing needs equal attribute sets, not the subset test of matching(). If several
        // items are equal, the last in string order wins: of the paths ending in /10 and /2, that
        // is /2.
        for (const auto& [existing, kept] : items) {
            if (replace && kept.attributes == item.attributes)
                path = existing;
        }
        // Only a new item is registered. A replaced one keeps its path and registration, while its
        // secret, label and attributes are all overwritten below.
        if (path.empty()) {
            path = std::string(kCollectionPath) + "/" + std::to_string(nextItem++);
            registerObject(path, kItemInterface);
        }
        items[path] = item;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", path.c_str(), "/"));
    } else if (std::strcmp(method, "SearchItems") == 0) {
        GVariant* query = g_variant_get_child_value(parameters, 0);
        const std::vector<std::string> found = matching(readAttributes(query));
        g_variant_unref(query);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao)", objectPaths(found)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method);
    }
}

void PrivateSecretService::State::itemCall(const std::string& path, const char* method, GVariant* parameters,
                                           GDBusMethodInvocation* invocation)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto item = items.find(path);
    if (item == items.end()) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "%s",
                                              path.c_str());
    } else if (std::strcmp(method, "Delete") == 0) {
        // `path` is a string made for this call, not the map's key, so it remains valid after the
        // erase. Both maps must lose the entry together, or serve() would later unregister the
        // same id again.
        items.erase(item);
        g_dbus_connection_unregister_object(connection, itemRegistrations[path]);
        itemRegistrations.erase(path);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
    } else if (std::strcmp(method, "GetSecret") == 0) {
        const gchar* session = nullptr;
        g_variant_get(parameters, "(&o)", &session);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@(oayays))", secretValue(session, item->second.secret)));
    } else if (std::strcmp(method, "SetSecret") == 0) {
        GVariant* secret = g_variant_get_child_value(parameters, 0);
        // Only the bytes change; label, attributes and path stay as they were.
        item->second.secret = readSecretBytes(secret);
        g_variant_unref(secret);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method);
    }
}

GVariant* PrivateSecretService::State::property(const std::string& path, const char* interfaceName,
                                                const char* name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::string property = name;
    // These names are answered before the interface is looked at, because collections and items
    // share them and the answers are the same for both.
    if (property == "Created" || property == "Modified")
        return g_variant_new_uint64(0);
    if (property == "Locked")
        return g_variant_new_boolean(FALSE);
    if (std::strcmp(interfaceName, kServiceInterface) == 0)
        return property == "Collections" ? objectPaths({kCollectionPath}) : nullptr;
    if (std::strcmp(interfaceName, kCollectionInterface) == 0) {
        if (property == "Label")
            return g_variant_new_string("Login");
        // Built from the live items at each read, so a client that reads Items again sees every
        // creation and deletion so far.
        std::vector<std::string> paths;
        for (const auto& entry : items)
            paths.push_back(entry.first);
        return property == "Items" ? objectPaths(paths) : nullptr;
    }
    // Just the item interface gets this far, since sessions declare no properties. A null from
    // here on reaches the client as an unknown property error.
    const auto item = items.find(path);
    if (item == items.end())
        return nullptr;
    if (property == "Label")
        return g_variant_new_string(item->second.label.c_str());
    if (property != "Attributes")
        return nullptr;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [key, value] : item->second.attributes)
        g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
    return g_variant_builder_end(&builder);
}

namespace {

// Serves on its own context until told to stop; `ready` says whether the
// service holds its name on the bus.
void serve(PrivateSecretService::State* state, std::string address, std::promise<bool>* ready)
{
    // Has to come before the objects are registered, so that their calls are delivered to this
    // context and thus run on this thread.
    g_main_context_push_thread_default(state->context);
    state->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool owned = false;
    if (state->connection) {
        // The objects are registered before the name is requested, so a client that sees the name
        // on the bus finds them in place. No lock is needed: no handler can run until the loop
        // below iterates the context.
        state->registerObject(kServicePath, kServiceInterface);
        state->registerObject(kCollectionPath, kCollectionInterface);
        state->registerObject(kDefaultAliasPath, kCollectionInterface);
        // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1: the primary owner.
        GVariant* reply = g_dbus_connection_call_sync(state->connection, "org.freedesktop.DBus",
                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", kServiceName, 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned = result == 1;
            g_variant_unref(reply);
        }
    }
    // Reached on every path, also when the connection failed, because start() blocks until this
    // value is set.
    ready->set_value(owned);
    // Each iteration sleeps until there is work, so setting `stop` alone does not end the loop;
    // stopService() must also wake the context.
    while (owned && !state->stop)
        g_main_context_iteration(state->context, TRUE);
    if (state->connection) {
        // Objects are unregistered while the connection is still open, and on this thread, so no
        // handler can be running at the same time.
        for (guint id : state->registrations)
            g_dbus_connection_unregister_object(state->connection, id);
        for (const auto& entry : state->itemRegistrations)
            g_dbus_connection_unregister_object(state->connection, entry.second);
        g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
        g_object_unref(state->connection);
        state->connection = nullptr;
    }
    g_main_context_pop_thread_default(state->context);
}

} // namespace

// Returns true once the service owns its name on the new bus. On failure it ends whatever it had
// started and writes the cause to `reason`, which must not be null. `folder` has to exist, as it
// receives the configuration and the socket.
bool PrivateSecretService::start(const std::filesystem::path& folder, std::string* reason)
{
    const std::filesystem::path config = folder / "bus.conf";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                          << (folder / "bus").string()
                          << "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the daemon, apart from the copy made as its
    // standard output below.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *reason = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 does not inherit close-on-exec, so --print-address=1 writes into
    // the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    const std::string configArgument = "--config-file=" + config.string();
    char program[] = "dbus-daemon";
    char nofork[] = "--nofork";
    char printAddress[] = "--print-address=1";
    // --nofork keeps the daemon in the spawned process, so `busPid_` is the process that stopBus()
    // signals and waits for.
    char* argv[] = {program, const_cast<char*>(configArgument.c_str()), nofork, printAddress, nullptr};
    const int spawned = ::posix_spawnp(&busPid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawnp returns the error number directly, and after a failure the pid it leaves is
    // unspecified. Setting -1 keeps stopBus() from signalling it.
    if (spawned != 0) {
        ::close(pipeFds[0]);
        busPid_ = -1;
        *reason = "dbus-daemon cannot be started";
        return false;
    }
    // The bus prints its address once it listens.
    char c = 0;
    // The parent has closed its own write end by now, so a daemon that exits without printing ends
    // this loop with an empty address instead of blocking it. The newline is not kept.
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        address_.push_back(c);
    ::close(pipeFds[0]);
    if (address_.empty()) {
        stopBus();
        *reason = "the bus did not start";
        return false;
    }

    state_ = std::make_shared<State>();
    state_->context = g_main_context_new();
    state_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    std::promise<bool> ready;
    std::future<bool> owned = ready.get_future();
    // The thread gets raw pointers: `ready` is a local, which is why start() waits for its value
    // before returning, and the state is kept alive by `state_` until the thread is joined.
    thread_ = std::thread(serve, state_.get(), address_, &ready);
    if (!owned.get()) {
        // A thread that did not get the name skips its loop and cleans up by itself, but it still
        // has to be joined and its state freed.
        stopService();
        stopBus();
        *reason = "the service did not take its name";
        return false;
    }
    return true;
}

void PrivateSecretService::stopService()
{
    // False before a successful launch and after a join, which makes repeated calls do nothing,
    // such as the destructor's after a failed start.
    if (!thread_.joinable())
        return;
    // The flag is set before the wakeup. The other way round, the loop could wake, see no stop and
    // go back to sleep, and the join would never return.
    state_->stop = true;
    g_main_context_wakeup(state_->context);
    thread_.join();
    // Only after the join, since the service thread uses the node and the context up to its last
    // step.
    g_dbus_node_info_unref(state_->node);
    g_main_context_unref(state_->context);
    // From here on items() returns an empty map, so a test must read the items before the service
    // is stopped.
    state_.reset();
}

void PrivateSecretService::stopBus()
{
    // Needed because kill() with 0 or a negative pid signals a process group or, for -1, every
    // process it may reach.
    if (busPid_ <= 0)
        return;
    ::kill(busPid_, SIGTERM);
    // The wait reaps the child, so no zombie is left and the daemon is really gone when this
    // returns.
    int status = 0;
    ::waitpid(busPid_, &status, 0);
    busPid_ = -1;
}

PrivateSecretService::~PrivateSecretService()
{
    // The service goes first, so that it closes its connection while the bus is still running.
    stopService();
    stopBus();
}

// Returns a copy made under the lock, keyed by object path, so the caller can examine it while the
// service goes on changing the original.
std::map<std::string, FakeSecretItem> PrivateSecretService::items() const
{
    if (!state_)
        return {};
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->items;
}

} // namespace vm::testing
