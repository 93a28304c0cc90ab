#pragma once

#include "db/connection.h"
#include "util/poison_mutex.h"
#include "util/result.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test_support {
struct LibraryReset;
}

namespace db {

// The library's connections: the one that writes, behind one (non-re-entrant) mutex, and
// once the store opened it, a second one that only reads, behind its own. In WAL mode a
// reader never waits for a writer, so reads on the UI thread do not stall behind an import.
class Db {
    struct Slot;
    struct Shared;

public:
    // A locked connection; the lock is released when the guard goes. Releasing the writer
    // tells the change listener which tables the transactions committed meanwhile changed.
    class Guard {
    public:
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Connection& operator*() const { return *conn_; }
        Connection* operator->() const { return conn_; }

    private:
        friend class Db;
        enum class Kind : uint8_t { Write, Read, Borrowed };
        Guard(Shared& shared, Slot& slot, Kind kind);
        void release_writer() noexcept;

        Shared& shared_;
        Kind kind_;
        std::optional<util::PoisonMutex::Guard> lock_;
        Connection* conn_;
    };

    explicit Db(Connection conn);

    // Locks the writing connection. After a panic left the lock poisoned it logs "db.lock",
    // rolls back a transaction the panic left open and hands the connection out. Asked again
    // by the thread that holds it, it panics instead of waiting for ever.
    Guard conn() const;
    // A connection for a read: the writing one, unlocked, when this thread holds it already
    // (so a read inside a transaction sees its uncommitted rows), else the reading one inside
    // a read transaction of its own (one snapshot for the whole guard), or the writing one
    // while no reader is open.
    Guard read() const;

    // Opens the reading connection on the writer's file, with the writer's pragmas (a success
    // too when one is open already), or says why not. A file that is not in WAL mode gets
    // none: there a reader would hold up the writer's commits.
    util::Result<void> open_reader() const;
    bool has_reader() const;

private:
    std::shared_ptr<Shared> shared_;
};

// Told the tables whose rows changed in committed transactions, after the writing connection
// was released, on the thread that wrote. Rolled-back transactions tell nothing.
using ChangeListener = void (*)(const std::vector<std::string>& tables);
void set_change_listener(ChangeListener listener);

// The process-wide cell holding the Db once start-up opened it; never cleared.
class DbCell {
public:
    bool is_set() const;
    // The Db; panics when the database was never opened.
    const Db& get() const;
    // Stores `db` unless a Db is already there; true when stored.
    bool set(Db db);

private:
    // The test fixtures run many cases, each with a library of its own, in one process; only
    // they may close the open one, once no task can still be using it. The program itself
    // never does: what it hands out lives as long as the process.
    friend struct test_support::LibraryReset;
    void clear();

    std::unique_ptr<Db> db_;
    mutable std::mutex mutex_;
};

extern DbCell db_cell;

// The locked connection of the opened library: the first step of every store function.
// Panics with "store not initialized: ..." when the database was never opened.
inline Db::Guard lock() {
    return db_cell.get().conn();
}

// A connection for the store's queries (see Db::read). Panics like lock() when the database
// was never opened.
inline Db::Guard read() {
    return db_cell.get().read();
}

// tavrel.db in the data folder; none when the home folder cannot be determined.
std::optional<std::filesystem::path> database_path();

// How far an opening got before it failed.
struct InitProgress {
    // Set once a migration began to run: from then on the library may have changed.
    bool migrations_started = false;
};

// Opens the library at start-up: creates the data folder and the file when missing, sets
// the pragmas and runs the pending migrations; a failure carries the text to show.
// `progress`, when given, tells how far it got.
util::Result<void> try_init(InitProgress* progress = nullptr);

// Opens the reading connection of the library that try_init opened. Refused while the library
// is not open: it opens only once the migrations finished, never on a schema half-way.
util::Result<void> open_read_connection();

} // namespace db
