// The registry of open connections.
#include "db/connect/db_connection_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Entries are freed with db_connection_info_destroy, which matches the calloc and malloc calls in
// registerConnection.
struct InfoDeleter {
    void operator()(db_connection_info *info) const { db_connection_info_destroy(info); }
};
using InfoPtr = std::unique_ptr<db_connection_info, InfoDeleter>;

struct Registry {
    std::mutex connection_registry_mutex;
    // Keyed by handle, one entry per connection. Registering the same handle again replaces its
    // info and destroys the old one.
    std::unordered_map<sqlite3 *, InfoPtr> connection_registry;
};

// Never destroyed: connections closed by threads that outlive static destruction still find it.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// Returns null when memory is out. registerConnection checks every copy it makes.
char *heapCopy(const char *text) {
    const std::size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

} // namespace

// Takes null. Both strings come from heapCopy, so free releases them.
void db_connection_info_destroy(db_connection_info *info) {
    if (info == nullptr) return;
    std::free(info->db_path);
    std::free(info->thread_name);
    std::free(info);
}

void db_connection_registry_init() {
    // Only forces the registry into being. Every later call reaches the same object.
    registry();
}

void db_connection_registry_destroy() {
    // The print takes the mutex itself and std::mutex cannot be taken twice, so it runs before the
    // lock below.
    db_print_active_connections();
    Registry &r = registry();
    const std::lock_guard lock(r.connection_registry_mutex);
    // Clearing destroys the infos only. The sqlite3 handles are left as they are.
    r.connection_registry.clear();
}

std::size_t db_connection_registry_size() {
    Registry &r = registry();
    const std::lock_guard lock(r.connection_registry_mutex);
    return r.connection_registry.size();
}

void db_print_active_connections() {
    Registry &r = registry();
    const std::lock_guard lock(r.connection_registry_mutex);
    printf("Active connections:\n");
    printf("%-8s   %-8s %-4s %s\n", "Addr", "Thread", "AttachedLDB?", "Filename");
    for (const auto &[con, info] : r.connection_registry) {
        // A registered connection without a path is a local one. It shows "n/a" and "local.db".
        const bool local = info->db_path == nullptr;
        // The precision pads the address to at least 8 hex digits.
        printf("%.8" PRIxPTR "   %-8s %-12s %s\n", reinterpret_cast<std::uintptr_t>(con), info->thread_name,
               local ? "n/a" : (info->ldb_attached ? "yes" : "no"), local ? "local.db" : info->db_path);
    }
}

namespace db_detail {

// On any failure the InfoPtr frees the half-built info and the registry is left unchanged. Only
// drive connections store a path, and that is how the other functions tell local from drive.
bool registerConnection(sqlite3 *con, const char *path, ConnKind kind) {
    auto *raw = static_cast<db_connection_info *>(std::calloc(1, sizeof(db_connection_info)));
    InfoPtr info(raw);
    if (!info) return false;
    info->conn = con;
    info->thread_name = heapCopy("");
    if (kind == ConnKind::drive) info->db_path = heapCopy(path);
    if (info->thread_name == nullptr || (kind == ConnKind::drive && info->db_path == nullptr)) return false;
    Registry &r = registry();
    const std::lock_guard lock(r.connection_registry_mutex);
    r.connection_registry[con] = std::move(info);
    return true;
}

void unregisterConnection(sqlite3 *con) {
    // Declared before the lock, so it is destroyed after the lock is released and the info is
    // freed outside the mutex. An unknown handle does nothing.
    InfoPtr dropped;
    Registry &r = registry();
    const std::lock_guard lock(r.connection_registry_mutex);
    const auto it = r.connection_registry.find(con);
    if (it == r.connection_registry.end()) return;
    dropped = std::move(it->second);
    r.connection_registry.erase(it);
}

ConnSnapshot snapshotOf(sqlite3 *con) {
    ConnSnapshot s;
    Registry &r = registry();
    const std::lock_guard lock(r.connection_registry_mutex);
    const auto it = r.connection_registry.find(con);
    // An unknown handle gives a snapshot whose found stays at its default.
    if (it == r.connection_registry.end()) return s;
    const db_connection_info &info = *it->second;
    s.found = true;
    s.local = info.db_path == nullptr;
    if (!s.local) s.path = info.db_path;
    s.thread_name = info.thread_name;
    s.ldb_attached = info.ldb_attached;
    return s;
}

void markAttached(sqlite3 *con) {
    Registry &r = registry();
    const std::lock_guard lock(r.connection_registry_mutex);
    const auto it = r.connection_registry.find(con);
    // A handle that is not registered is ignored.
    if (it != r.connection_registry.end()) it->second->ldb_attached = true;
}

} // namespace db_detail
