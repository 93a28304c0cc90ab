#include "db/db.h"

#include "db/migrations.h"
#include "diagnostics/log.h"
#include "util/paths.h"

#include <system_error>

namespace db {

DbCell db_cell;

Db::Guard::Guard(util::PoisonMutex& mutex, Connection& conn) : lock_(mutex), conn_(conn) {
    if (lock_.was_poisoned()) {
        diagnostics::log_error("db.lock", "database lock was poisoned; recovering the connection");
        if (conn_.in_transaction()) {
            try {
                conn_.execute_batch("ROLLBACK");
            } catch (const Error& e) {
                diagnostics::log_error("db.lock", e);
            }
        }
    }
}

Db::Db(Connection conn) : shared_(std::make_shared<Shared>(std::move(conn))) {}

Db::Guard Db::conn() const {
    return Guard(shared_->mutex, shared_->conn);
}

bool DbCell::is_set() const {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

const Db& DbCell::get() const {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) {
        throw std::logic_error("store not initialized: db::init must run before any query");
    }
    return *db_;
}

bool DbCell::set(Db db) {
    std::lock_guard lock(mutex_);
    if (db_ != nullptr) {
        return false;
    }
    db_ = std::make_unique<Db>(std::move(db));
    return true;
}

std::optional<std::filesystem::path> database_path() {
    auto dir = util::paths::data_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "tavrel.db";
}

std::optional<std::string> try_init(InitProgress* progress) {
    const auto path = database_path();
    if (!path) {
        return "failed to create the app data dir: the home folder could not be determined";
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) {
        return "failed to create the app data dir: " + ec.message();
    }

    std::optional<Connection> conn;
    try {
        conn.emplace(Connection::open(path->string()));
    } catch (const Error& e) {
        return std::string("failed to open the database: ") + e.what();
    }
    try {
        conn->execute_batch(
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    } catch (const Error& e) {
        return std::string("failed to set database pragmas: ") + e.what();
    }
    bool started = false;
    auto error = migrations::run(*conn, migrations::embedded(), nullptr, &started);
    if (progress != nullptr) {
        progress->migrations_started = started;
    }
    if (error) {
        return "failed to apply database migrations: " + *error;
    }
    if (!db_cell.set(Db(std::move(*conn)))) {
        return "db::init called twice";
    }
    return std::nullopt;
}

} // namespace db
