#pragma once

#include "db/connection.h"
#include "util/poison_mutex.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace db {

// The process's one connection to the library, behind one (non-re-entrant) mutex.
class Db {
public:
    // The locked connection; the lock is released when the guard goes.
    class Guard {
    public:
        Guard(util::PoisonMutex& mutex, Connection& conn);
        Connection& operator*() const { return conn_; }
        Connection* operator->() const { return &conn_; }

    private:
        util::PoisonMutex::Guard lock_;
        Connection& conn_;
    };

    explicit Db(Connection conn);

    // Locks the connection. Never fails: after a panic left the lock poisoned it logs
    // "db.lock", rolls back a transaction the panic left open and hands the connection out.
    Guard conn() const;

private:
    struct Shared {
        explicit Shared(Connection c) : conn(std::move(c)) {}
        util::PoisonMutex mutex;
        Connection conn;
    };
    std::shared_ptr<Shared> shared_;
};

// The process-wide cell holding the Db once start-up opened it; never cleared.
class DbCell {
public:
    bool is_set() const;
    // The Db; panics when the database was never opened.
    const Db& get() const;
    // Stores `db` unless a Db is already there; true when stored.
    bool set(Db db);

private:
    std::unique_ptr<Db> db_;
    mutable std::mutex mutex_;
};

extern DbCell db_cell;

// The locked connection of the opened library: the first step of every store function.
// Panics with "store not initialized: ..." when the database was never opened.
inline Db::Guard lock() {
    return db_cell.get().conn();
}

// tavrel.db in the data folder; none when the home folder cannot be determined.
std::optional<std::filesystem::path> database_path();

// How far an opening got before it failed.
struct InitProgress {
    // Set once a migration began to run: from then on the library may have changed.
    bool migrations_started = false;
};

// Opens the library at start-up: creates the data folder and the file when missing, sets
// the pragmas and runs the pending migrations. None on success, else the text to show;
// `progress`, when given, tells how far it got.
std::optional<std::string> try_init(InitProgress* progress = nullptr);

} // namespace db
