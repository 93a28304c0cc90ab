#include "db/db.h"

#include "db/migrations.h"
#include "diagnostics/log.h"
#include "util/paths.h"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace db {

DbCell db_cell;

struct Db::Slot {
    explicit Slot(Connection c) : conn(std::move(c)) {}
    util::PoisonMutex mutex;
    Connection conn;
};

struct Db::Shared {
    explicit Shared(Connection c) : writer(std::move(c)) { writer.conn.track_changes(changes); }
    Slot writer;
    ChangeLog changes; // touched only with the writer's lock held
    std::mutex reader_opening;
    std::unique_ptr<Slot> reader_slot; // set once, under reader_opening
    std::atomic<Slot*> reader{nullptr};
};

namespace {

std::atomic<ChangeListener> g_change_listener{nullptr};

// The connections this thread holds, so that a read while holding one borrows it instead of
// waiting for a lock this very thread keeps.
thread_local const void* t_writing = nullptr;
thread_local const void* t_reading = nullptr;

} // namespace

void set_change_listener(ChangeListener listener) {
    g_change_listener.store(listener);
}

Db::Guard::Guard(Shared& shared, Slot& slot, Kind kind) : shared_(shared), kind_(kind) {
    conn_ = &slot.conn;
    if (kind_ == Kind::Borrowed) {
        return;
    }
    lock_.emplace(slot.mutex);
    const bool poisoned = lock_->was_poisoned();
    if (poisoned) {
        diagnostics::log_error("db.lock", "database lock was poisoned; recovering the connection");
    }
    // A reader's transaction left over (its end failed) would pin an old snapshot for good.
    if ((poisoned || kind_ == Kind::Read) && conn_->in_transaction()) {
        try {
            conn_->execute_batch("ROLLBACK");
        } catch (const Error& e) {
            diagnostics::log_error("db.lock", e);
        }
    }
    if (kind_ == Kind::Write) {
        t_writing = &shared_;
        return;
    }
    t_reading = &shared_;
    try {
        conn_->execute_batch("BEGIN");
    } catch (const Error& e) {
        // Each statement then reads on its own; still better than no read at all.
        diagnostics::log_error("db.read", e);
    }
}

Db::Guard::~Guard() {
    switch (kind_) {
    case Kind::Borrowed:
        return;
    case Kind::Read:
        if (conn_->in_transaction()) {
            try {
                conn_->execute_batch("COMMIT");
            } catch (const Error& e) {
                diagnostics::log_error("db.read", e);
                try {
                    conn_->execute_batch("ROLLBACK");
                } catch (const Error&) {
                    // Nothing read is lost; the next guard begins afresh.
                }
            }
        }
        t_reading = nullptr;
        return;
    case Kind::Write:
        release_writer();
        return;
    }
}

void Db::Guard::release_writer() noexcept {
    std::vector<std::string> tables;
    try {
        tables.reserve(shared_.changes.committed.size());
        for (auto it = shared_.changes.committed.begin(); it != shared_.changes.committed.end();) {
            tables.push_back(std::move(shared_.changes.committed.extract(it++).value()));
        }
    } catch (...) {
        // Out of memory: the notice is lost, the write itself is not.
        shared_.changes.committed.clear();
    }
    t_writing = nullptr;
    lock_.reset();
    // After the release: whoever is told may read and write at once.
    if (const ChangeListener listener = g_change_listener.load(); listener && !tables.empty()) {
        try {
            listener(tables);
        } catch (const std::exception& e) {
            diagnostics::log_error("db.changes", e);
        } catch (...) {
            diagnostics::log_error("db.changes", "the change listener failed");
        }
    }
}

Db::Db(Connection conn) : shared_(std::make_shared<Shared>(std::move(conn))) {}

Db::Guard Db::conn() const {
    if (t_writing == shared_.get()) {
        // The lock is not re-entrant: waiting here would wait for ever.
        throw std::logic_error("db::lock called by the thread that holds the connection");
    }
    return Guard(*shared_, shared_->writer, Guard::Kind::Write);
}

Db::Guard Db::read() const {
    if (t_writing == shared_.get()) {
        return Guard(*shared_, shared_->writer, Guard::Kind::Borrowed);
    }
    Slot* reader = shared_->reader.load();
    if (reader == nullptr) {
        return Guard(*shared_, shared_->writer, Guard::Kind::Write);
    }
    if (t_reading == shared_.get()) {
        return Guard(*shared_, *reader, Guard::Kind::Borrowed);
    }
    return Guard(*shared_, *reader, Guard::Kind::Read);
}

util::Result<void> Db::open_reader() const {
    std::lock_guard lock(shared_->reader_opening);
    if (shared_->reader_slot != nullptr) {
        return {};
    }
    // The very file the writer has open, wherever HOME points by now.
    const char* file = sqlite3_db_filename(shared_->writer.conn.handle(), "main");
    if (file == nullptr || *file == '\0') {
        return util::fail(std::string("the library has no file to read from"));
    }
    try {
        // Its slot's mutex guards every use, so SQLite's own would only be taken and released
        // around each column of each row a listing reads. Its pages are read through a
        // mapping of the file, not copied from the file into a cache of its own: a listing of
        // the whole library reads every page of several tables.
        Connection conn =
            Connection::open(file, Connection::Mode::ReadOnly, Connection::Locking::Caller);
        conn.execute_batch("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                           "PRAGMA busy_timeout = 2000; PRAGMA mmap_size = 1073741824;");
        const auto mode = conn.query_text("PRAGMA journal_mode");
        if (mode != "wal") {
            return util::fail("the library is not in WAL mode (" + mode.value_or("unknown") + ")");
        }
        shared_->reader_slot = std::make_unique<Slot>(std::move(conn));
    } catch (const Error& e) {
        return util::fail(std::string("failed to open the read connection: ") + e.what());
    }
    shared_->reader.store(shared_->reader_slot.get());
    return {};
}

bool Db::has_reader() const {
    return shared_->reader.load() != nullptr;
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

void DbCell::clear() {
    std::unique_ptr<Db> closing;
    {
        std::lock_guard lock(mutex_);
        closing = std::move(db_);
    }
}

std::optional<std::filesystem::path> database_path() {
    auto dir = util::paths::data_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "tavrel.db";
}

util::Result<void> try_init(InitProgress* progress) {
    const auto path = database_path();
    if (!path) {
        return util::fail(std::string(
            "failed to create the app data dir: the home folder could not be determined"));
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) {
        return util::fail("failed to create the app data dir: " + ec.message());
    }

    std::optional<Connection> conn;
    try {
        conn.emplace(Connection::open(path->string()));
    } catch (const Error& e) {
        return util::fail(std::string("failed to open the database: ") + e.what());
    }
    try {
        conn->execute_batch(
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    } catch (const Error& e) {
        return util::fail(std::string("failed to set database pragmas: ") + e.what());
    }
    const auto applied = migrations::run(*conn, migrations::embedded());
    if (progress != nullptr) {
        progress->migrations_started = applied ? !applied->empty() : applied.error().started;
    }
    if (!applied) {
        return util::fail("failed to apply database migrations: " + applied.error().message);
    }
    if (!db_cell.set(Db(std::move(*conn)))) {
        return util::fail(std::string("db::init called twice"));
    }
    return {};
}

util::Result<void> open_read_connection() {
    if (!db_cell.is_set()) {
        return util::fail(
            std::string("the library is not open: the read connection opens after the migrations"));
    }
    return db_cell.get().open_reader();
}

} // namespace db
