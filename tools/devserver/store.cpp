/*
 * Keeps JSON records in one SQLite table, addressed by kind and id. The constructor opens the
 * connection and creates the table; the other methods prepare a statement, bind its text, step it
 * and turn rows back into maps. Statements are local to each call and finalized on leaving it, so
 * none is still open when the destructor closes the connection. SQLite errors become
 * std::runtime_error.
 */
#include "store.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "core/json.h"

namespace orvane::devserver {

namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Reads the connection's latest error, so call it before another SQLite call on db can replace the
// message.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error("state database: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // On failure SQLite leaves statement null, so there is nothing to finalize before throwing.
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(db, "prepare");
  return Statement(statement);
}

void bindText(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text. put needs that, because its JSON is a temporary
  // gone before the step. The explicit length is needed as a string_view need not end in a null
  // byte.
  if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db, "bind");
  }
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // The byte count is asked for after the text, so it measures the UTF-8 form and keeps embedded
  // null bytes. A NULL column becomes an empty string.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

ValueMap record(const std::string& text) {
  Value parsed = parseJson(text);
  if (!parsed.isMap()) throw std::runtime_error("state database: a record is not an object");
  return std::move(parsed.asMap());
}

}  // namespace

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails. Its message is copied before the
    // close, and the close is done here because the destructor does not run after a throwing
    // constructor.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("state database: open " + path + ": " + message);
  }
  // IF NOT EXISTS keeps the records of an existing database. The primary key on kind and id is
  // what lets put replace a record and get expect one row at most.
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE IF NOT EXISTS records (kind TEXT NOT NULL, id TEXT NOT NULL, body TEXT NOT NULL,"
      " PRIMARY KEY (kind, id));";
  char* error = nullptr;
  if (sqlite3_exec(db_, schema, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "schema";
    sqlite3_free(error);
    sqlite3_close(db_);
    throw std::runtime_error("state database: " + message);
  }
}

Store::~Store() { sqlite3_close(db_); }

std::optional<ValueMap> Store::get(std::string_view kind, std::string_view id) const {
  Statement statement = prepare(db_, "SELECT body FROM records WHERE kind = ?1 AND id = ?2");
  bindText(db_, statement.get(), 1, kind);
  bindText(db_, statement.get(), 2, id);
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_DONE) return std::nullopt;
  if (step != SQLITE_ROW) fail(db_, "read");
  return record(columnText(statement.get(), 0));
}

void Store::put(std::string_view kind, std::string_view id, const ValueMap& value) {
  Statement statement = prepare(db_, "INSERT OR REPLACE INTO records (kind, id, body) VALUES (?1, ?2, ?3)");
  bindText(db_, statement.get(), 1, kind);
  bindText(db_, statement.get(), 2, id);
  bindText(db_, statement.get(), 3, toJson(Value(value)));
  if (sqlite3_step(statement.get()) != SQLITE_DONE) fail(db_, "write");
}

void Store::erase(std::string_view kind, std::string_view id) {
  Statement statement = prepare(db_, "DELETE FROM records WHERE kind = ?1 AND id = ?2");
  bindText(db_, statement.get(), 1, kind);
  bindText(db_, statement.get(), 2, id);
  // Deleting a record that does not exist also ends in SQLITE_DONE, so it is no error.
  if (sqlite3_step(statement.get()) != SQLITE_DONE) fail(db_, "delete");
}

std::vector<std::pair<std::string, ValueMap>> Store::all(std::string_view kind) const {
  Statement statement = prepare(db_, "SELECT id, body FROM records WHERE kind = ?1 ORDER BY id");
  bindText(db_, statement.get(), 1, kind);
  std::vector<std::pair<std::string, ValueMap>> rows;
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return rows;
    if (step != SQLITE_ROW) fail(db_, "read");
    // A body that is not a JSON object throws here, and the rows gathered so far are discarded.
    rows.emplace_back(columnText(statement.get(), 0), record(columnText(statement.get(), 1)));
  }
}

}  // namespace orvane::devserver
