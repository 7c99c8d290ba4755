// The choice between the backends by the form of --db: the one place that knows both.
#include "service/storage/postgres/pg_storage.h"
#include "service/storage/sqlite/sqlite_storage.h"
#include "service/storage/storage.h"

namespace Service {

bool IsPostgresUrl(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string PrintableDb(const std::string& db) {
    if (!IsPostgresUrl(db)) return db;
    // scheme://user:password@host… -> scheme://user@host…; a password in the query string is dropped too.
    const size_t start = db.find("://") + 3;
    std::string out = db;
    const size_t at = out.find('@', start);
    const size_t slash = out.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
    const size_t query = out.find('?');
    if (query != std::string::npos && out.find("password=", query) != std::string::npos) out.erase(query);
    return out;
}

std::unique_ptr<Storage> OpenStorage(const std::string& db, std::string& error) {
    return IsPostgresUrl(db) ? OpenPostgresStorage(db, error) : OpenSqliteStorage(db, error);
}

}  // namespace Service
