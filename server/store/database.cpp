#include "server/store/database.h"

#include <sqlite3.h>

namespace ferrow::server {

namespace {

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  // With no connection handle there is nothing to ask for a message, so this fixed text is used.
  throw DatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Database::Database(const std::string& file) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // SQLite may hand back a handle even when opening fails; its message is read before the handle
  // is closed. NOMUTEX drops SQLite's per-connection locking, consistent with one connection per
  // thread.
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open " + file + ": " + message);
  }
  // Ten seconds, given in milliseconds.
  sqlite3_busy_timeout(db_, 10000);
  // NORMAL in WAL mode: a commit survives a killed process; only a power cut may take the
  // last commits back, never leave the file inconsistent.
  Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

Database::~Database() {
  sqlite3_close_v2(db_);
}

void Database::Exec(std::string_view sql) {
  char* message = nullptr;
  const std::string text(sql);
  // The message from sqlite3_exec is allocated by SQLite and must be released with sqlite3_free.
  // Only the first 200 characters of the SQL go into the error.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw DatabaseError(reason + " in: " + text.substr(0, 200));
  }
}

Statement Database::Prepare(std::string_view sql) {
  return Statement(db_, sql);
}

std::int64_t Database::LastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

int Database::Changes() const {
  return sqlite3_changes(db_);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // Passing the length means the string_view need not be null-terminated.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    Fail(db, "prepare " + std::string(sql.substr(0, 200)));
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  // The moved-from statement is left null; finalizing null does nothing, so its destructor stays
  // harmless.
  other.stmt_ = nullptr;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may end right after Bind.
  // BindBlob below works the same way.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    Fail(db_, "bind");
  }
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
  if (sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(db_, "bind");
  }
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

bool Statement::Step() {
  const int result = sqlite3_step(stmt_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // Fail never returns, so no value is needed after it.
  Fail(db_, "step");
}

void Statement::Run() {
  // Any rows produced are stepped past and discarded.
  while (Step()) {
  }
}

void Statement::Reset() {
  // A finished statement must be reset before it can run again; SaveSettings relies on this for
  // its one reused insert.
  sqlite3_reset(stmt_);
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::Real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::Text(int column) const {
  // The text pointer is fetched before the byte count, so the count describes that same text. A
  // NULL column gives a null pointer and thus an empty string.
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
              : std::string();
}

std::optional<std::string> Statement::OptionalText(int column) const {
  // Unlike Text, this tells a NULL apart from an empty string.
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

Transaction::Transaction(Database& db) : db_(db) {
  // IMMEDIATE takes the write lock at the start, so a write later in the transaction cannot fail
  // busy after earlier reads.
  db_.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) {
    // A destructor must not throw, so a failed rollback is swallowed.
    try {
      db_.Exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  // done_ is set only after COMMIT succeeds, so a failed commit is still rolled back by the
  // destructor.
  done_ = true;
}

}  // namespace ferrow::server
