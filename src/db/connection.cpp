/*
 * Wraps SQLite's C handles so their lifetimes follow C++ objects and every failure becomes a
 * thrown db::Error carrying the result code. A Connection from open hands out Statements through
 * prepare; a Statement borrows the connection's handle, binds parameters, steps rows and reads
 * columns with strict storage-class checks. track_changes installs four callbacks sharing one
 * ChangeLog: the update hook gathers tables into pending, the commit hook moves them to committed,
 * the rollback hook drops them, and the authorizer turns bulk deletes into row-by-row ones.
 * Transaction issues BEGIN or a numbered SAVEPOINT, depending on whether one is open, and rolls
 * back in its destructor unless commit ran.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace db {
namespace {

// Names for wrong_type's message; any code but the four listed storage classes, SQLITE_NULL
// included, is reported as "Null".
const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

} // namespace

// A statement that was moved from holds null here, so only the last owner finalizes.
Statement::~Statement() {
    if (stmt_ != nullptr) {
        sqlite3_finalize(stmt_);
    }
}

// Only the statement is taken over; the connection handle is shared with the connection, which
// owns it.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

// Reads the connection's latest error message, so it must run right after the failing call, before
// another call on the same connection replaces that message.
void Statement::fail(int rc) const {
    throw Error(sqlite3_errmsg(db_), rc);
}

void Statement::wrong_type(int column) const {
    // For example, a NULL in column 2 named title, read as text, gives "Invalid column type Null
    // at index: 2, name: title".
    const char* name = sqlite3_column_name(stmt_, column);
    throw Error(std::string("Invalid column type ") +
                    storage_class_name(sqlite3_column_type(stmt_, column)) +
                    " at index: " + std::to_string(column) + ", name: " + (name ? name : "?"),
                SQLITE_MISMATCH);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Any other result, such as SQLITE_BUSY or a constraint failure, throws here, so the function
    // never falls off its end.
    fail(rc);
}

// Rows are stepped past and dropped; the count is what sqlite3_changes reports for the latest
// INSERT, UPDATE or DELETE on the connection.
int Statement::run() {
    while (step()) {
    }
    return sqlite3_changes(db_);
}

// Bindings are cleared too, so a reused statement must have every parameter bound again or reads
// NULL for it.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Statement::Type Statement::type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return Type::Integer;
    case SQLITE_FLOAT:
        return Type::Real;
    case SQLITE_TEXT:
        return Type::Text;
    case SQLITE_BLOB:
        return Type::Binary;
    default:
        return Type::Null;
    }
}

// The column's value is fetched once and then read through the value: each sqlite3_column_*
// call looks the column up (and takes the connection's mutex) again, and a listing reads
// millions of values.
std::string Statement::text(int column) const {
    return std::string(text_view(column));
}

std::string_view Statement::text_view(int column) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        wrong_type(column);
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // The length comes from the byte count, not a terminator, so text holding a zero byte is kept
    // whole.
    return {data, static_cast<size_t>(sqlite3_value_bytes(value))};
}

int64_t Statement::int64(int column) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    if (sqlite3_value_type(value) != SQLITE_INTEGER) {
        wrong_type(column);
    }
    return sqlite3_value_int64(value);
}

int32_t Statement::int32(int column) const {
    const int64_t v = int64(column);
    // For example, a stored 3000000000 is above INT32_MAX (2147483647) and throws with
    // SQLITE_RANGE instead of wrapping.
    if (v < INT32_MIN || v > INT32_MAX) {
        throw Error("Integer " + std::to_string(v) + " out of range at index " +
                        std::to_string(column),
                    SQLITE_RANGE);
    }
    return static_cast<int32_t>(v);
}

double Statement::real(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        wrong_type(column);
    }
    return sqlite3_column_double(stmt_, column);
}

Blob Statement::blob(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    // TEXT is accepted as well and returned as its bytes; the pointer is fetched before the size,
    // the order SQLite asks for.
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) {
        wrong_type(column);
    }
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    return Blob(data, data + sqlite3_column_bytes(stmt_, column));
}

std::optional<std::string> Statement::opt_text(int column) const {
    // Only NULL becomes none; any other class that is not TEXT still throws through text.
    return is_null(column) ? std::nullopt : std::optional<std::string>(text(column));
}

std::optional<int64_t> Statement::opt_int64(int column) const {
    return is_null(column) ? std::nullopt : std::optional<int64_t>(int64(column));
}

std::optional<double> Statement::opt_real(int column) const {
    return is_null(column) ? std::nullopt : std::optional<double>(real(column));
}

void Statement::bind_one(int index, Null) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) {
        fail(rc);
    }
}

void Statement::bind_one(int index, int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) {
        fail(rc);
    }
}

void Statement::bind_one(int index, double value) {
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) {
        fail(rc);
    }
}

void Statement::bind_one(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may point into a temporary that
    // ends once bind returns.
    if (int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        rc != SQLITE_OK) {
        fail(rc);
    }
}

void Statement::bind_one(int index, const Blob& value) {
    if (int rc = sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
        rc != SQLITE_OK) {
        fail(rc);
    }
}

Connection Connection::open(const std::string& path, Mode mode, Locking locking) {
    sqlite3* db = nullptr;
    // ReadOnly leaves out SQLITE_OPEN_CREATE, so a missing file fails to open instead of being
    // created empty.
    const int access =
        mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int threads = locking == Locking::Caller ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, access | threads, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still yield a handle; its message is taken before the handle is
        // closed.
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw Error(message, rc);
    }
    // With extended codes off, Error::code holds primary codes such as SQLITE_CONSTRAINT that
    // callers can compare directly.
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

Connection::~Connection() {
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
    }
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

void Connection::execute_batch(std::string_view sql) {
    // sqlite3_exec needs a terminated string, so the view is copied; the message SQLite allocates
    // is copied, then freed with sqlite3_free.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw Error(error, rc);
    }
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is compiled and the rest is ignored; text of only whitespace
    // or comments gives a null statement, reported as SQLITE_MISUSE.
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        throw Error(sqlite3_errmsg(db_), rc);
    }
    if (stmt == nullptr) {
        throw Error("empty statement", SQLITE_MISUSE);
    }
    return Statement(db_, stmt);
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

namespace {

void note_change(void* log, int, const char*, const char* table, sqlite3_int64) {
    auto& pending = static_cast<ChangeLog*>(log)->pending;
    // Looking up by view first skips building a std::string when a table already changed in this
    // transaction.
    if (pending.find(std::string_view(table)) == pending.end()) {
        pending.emplace(table);
    }
}

int note_commit(void* log) {
    auto* changes = static_cast<ChangeLog*>(log);
    // merge leaves names already in committed behind in pending, so the clear that follows is
    // needed; returning 0 lets the commit go ahead.
    changes->committed.merge(changes->pending);
    changes->pending.clear();
    return 0;
}

void note_rollback(void* log) {
    // committed is left alone: those tables' changes are already on disk.
    static_cast<ChangeLog*>(log)->pending.clear();
}

// For example, DROP TABLE notes sets dropping to "notes", and the DELETE on notes that follows
// matches, is allowed and empties dropping; a plain DELETE on tags gets SQLITE_IGNORE.
int allow_and_visit_deletes(void* log, int action, const char* table, const char*, const char*,
                            const char*) {
    auto& dropping = static_cast<ChangeLog*>(log)->dropping;
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
        // A DROP then asks about a DELETE on the very table, which must stay allowed.
        dropping = table != nullptr ? table : "";
        return SQLITE_OK;
    case SQLITE_DELETE:
        if (table == nullptr || std::string_view(table).starts_with("sqlite_") ||
            std::exchange(dropping, {}) == table) {
            return SQLITE_OK;
        }
        // Ignoring a DELETE lets it run, but row by row, so the update hook sees every row.
        return SQLITE_IGNORE;
    default:
        return SQLITE_OK;
    }
}

} // namespace

void Connection::track_changes(ChangeLog& log) {
    // Only a pointer to log is stored, so it must outlive the connection's use of these hooks.
    sqlite3_update_hook(db_, &note_change, &log);
    sqlite3_commit_hook(db_, &note_commit, &log);
    sqlite3_rollback_hook(db_, &note_rollback, &log);
    sqlite3_set_authorizer(db_, &allow_and_visit_deletes, &log);
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
    if (conn_.in_transaction()) {
        // One process-wide atomic counter keeps savepoint names unique across nesting and threads:
        // sp_1, sp_2 and so on.
        static std::atomic<uint64_t> counter{0};
        savepoint_ = "sp_" + std::to_string(++counter);
        conn_.execute_batch("SAVEPOINT " + savepoint_);
    } else {
        conn_.execute_batch("BEGIN");
    }
}

Transaction::~Transaction() {
    if (done_) {
        return;
    }
    // Never throws: a failed rollback leaves nothing better to do.
    if (savepoint_.empty()) {
        sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        // ROLLBACK TO keeps the savepoint on the stack, so RELEASE follows to remove it, leaving
        // the outer transaction open.
        const std::string sql = "ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_;
        sqlite3_exec(conn_.handle(), sql.c_str(), nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    // If this throws, done_ stays false and the destructor rolls back; a released savepoint's
    // changes are written only when the outer transaction commits.
    conn_.execute_batch(savepoint_.empty() ? std::string("COMMIT") : "RELEASE " + savepoint_);
    done_ = true;
}

} // namespace db
