/*
 * Turns a database Error into a short phrase for text the user sees, grouping SQLite's result
 * codes by what they mean to the user rather than by their exact cause.
 */
#include "db/errors.h"

#include <sqlite3.h>

namespace db {

std::string describe(const Error& error) {
    // Masking to the low byte reduces an extended result code to its primary one, so
    // SQLITE_CONSTRAINT_UNIQUE lands in the SQLITE_CONSTRAINT case.
    switch (error.code() & 0xff) {
    case SQLITE_CONSTRAINT:
        return "it conflicts with what the library already holds";
    case SQLITE_FULL:
        return "the disk is full";
    case SQLITE_IOERR:
        return "the library could not be read or written on disk";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "the library database is damaged";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the library is busy";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return "the library cannot be written";
    case SQLITE_NOMEM:
        return "there is not enough memory";
    case SQLITE_MISMATCH:
        return "the library holds a value of an unexpected kind";
    case SQLITE_TOOBIG:
        return "a value is too large for the library";
    default:
        return "the library database refused it";
    }
}

} // namespace db
