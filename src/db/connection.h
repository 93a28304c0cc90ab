#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over the SQLite C API. Failures throw db::Error; the store's functions
// catch it at their edge and turn it into a log line, a toast or an empty result.
namespace db {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int code = 1)
        : std::runtime_error(message), code_(code) {}
    // The SQLite result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
    int code() const { return code_; }

private:
    int code_;
};

struct Null {};
inline constexpr Null null{};

using Blob = std::vector<unsigned char>;

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Binds the arguments to parameters 1, 2, ... in order.
    template <class... Args>
    Statement& bind(const Args&... args) & {
        int index = 0;
        (bind_one(++index, args), ...);
        return *this;
    }
    template <class... Args>
    Statement&& bind(const Args&... args) && {
        int index = 0;
        (bind_one(++index, args), ...);
        return std::move(*this);
    }

    // Advances to the next row; false when there are no more. Throws on failure.
    bool step();
    // Runs the statement to its end and returns the number of rows it changed.
    int run();
    void reset();

    // The storage class of a column's value in the current row.
    enum class Type : uint8_t { Integer, Real, Text, Binary, Null };

    int column_count() const;
    bool is_null(int column) const;
    Type type(int column) const;
    // Strict getters: a value of another storage class (NULL included) is an error, so a
    // column that does not hold what the code expects is reported, not silently converted.
    std::string text(int column) const;
    int64_t int64(int column) const;
    int32_t int32(int column) const;
    double real(int column) const; // REAL, or INTEGER widened
    Blob blob(int column) const;
    std::optional<std::string> opt_text(int column) const;
    // The text of a TEXT column without a copy, valid until the statement steps, resets or
    // ends; for reads that only look at a value (a key) before deciding what to keep.
    std::string_view text_view(int column) const;
    std::optional<int64_t> opt_int64(int column) const;
    std::optional<double> opt_real(int column) const;

    void bind_one(int index, Null);
    void bind_one(int index, std::nullopt_t) { bind_one(index, null); }
    void bind_one(int index, int64_t value);
    void bind_one(int index, double value);
    void bind_one(int index, std::string_view value);
    void bind_one(int index, const Blob& value);
    void bind_one(int index, const std::string& value) { bind_one(index, std::string_view(value)); }
    void bind_one(int index, const char* value) { bind_one(index, std::string_view(value)); }
    void bind_one(int index, bool value) { bind_one(index, int64_t(value ? 1 : 0)); }
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void bind_one(int index, T value) {
        bind_one(index, static_cast<int64_t>(value));
    }
    void bind_one(int index, float value) { bind_one(index, static_cast<double>(value)); }
    template <class T>
    void bind_one(int index, const std::optional<T>& value) {
        if (value) {
            bind_one(index, *value);
        } else {
            bind_one(index, null);
        }
    }

private:
    [[noreturn]] void fail(int rc) const;
    [[noreturn]] void wrong_type(int column) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// The tables whose rows a connection changed, as its hooks see them: `pending` while the
// transaction that changed them is open, `committed` once it committed. A rollback empties
// `pending`; a rollback to a savepoint does not, so a table may be named that in the end
// kept its rows.
struct ChangeLog {
    std::set<std::string, std::less<>> pending;
    std::set<std::string, std::less<>> committed;
    std::string dropping; // the table a DROP statement being prepared names
};

class Connection {
public:
    enum class Mode : uint8_t { ReadWrite, ReadOnly };
    // Who keeps two threads from using the connection at once: SQLite, with a mutex taken in
    // every call (a statement's column reads included), or the caller, who holds a lock of its
    // own around every use, as db::Db does for its connections.
    enum class Locking : uint8_t { Sqlite, Caller };

    // Opens the database file: for reading and writing, creating it when missing, or for
    // reading only (the file must exist).
    static Connection open(const std::string& path, Mode mode = Mode::ReadWrite,
                           Locking locking = Locking::Sqlite);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    // Runs one or more statements; rows they yield are discarded.
    void execute_batch(std::string_view sql);
    Statement prepare(std::string_view sql);

    // Runs one statement with its parameters and returns the number of rows it changed.
    template <class... Args>
    int execute(std::string_view sql, const Args&... args) {
        return prepare(sql).bind(args...).run();
    }

    // The first column of the first row as text; none when there is no row.
    template <class... Args>
    std::optional<std::string> query_text(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql).bind(args...);
        return stmt.step() ? std::optional<std::string>(stmt.text(0)) : std::nullopt;
    }
    // The first column of the first row as an integer; none when there is no row.
    template <class... Args>
    std::optional<int64_t> query_int64(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql).bind(args...);
        return stmt.step() ? std::optional<int64_t>(stmt.int64(0)) : std::nullopt;
    }

    // True while a transaction is open on the connection.
    bool in_transaction() const;
    int64_t last_insert_rowid() const;
    sqlite3* handle() const { return db_; }

    // Records in `log` every table whose rows this connection changes from now on, for the
    // life of the connection. A DELETE without a WHERE clause then removes its rows one by one
    // (SQLite would otherwise empty the table without telling).
    void track_changes(ChangeLog& log);

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// A transaction that rolls back unless committed, also when an exception unwinds through it.
// Inside an open transaction it becomes a savepoint, so nested helpers can use it freely.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& conn_;
    std::string savepoint_; // empty for a top-level transaction
    bool done_ = false;
};

} // namespace db
