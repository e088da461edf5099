#include "sql/odbc.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>

#include "base/text.h"

namespace sql {

namespace {

// Text crosses the Windows driver manager as UTF-16 through the wide calls,
// so Cyrillic survives whatever the ANSI code page is; unixODBC drivers take
// and give UTF-8 through the narrow calls.
#ifdef _WIN32
using OdbcChar = SQLWCHAR;
constexpr SQLSMALLINT kTextType = SQL_C_WCHAR;
#define ODBC_TEXT_CALL(name) name##W
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

std::vector<OdbcChar> ToOdbc(std::string_view text) {
  std::u16string wide = base::Utf8ToUtf16(text);
  return std::vector<OdbcChar>(wide.begin(), wide.end());
}

std::string FromOdbc(const OdbcChar* text, size_t size) {
  return base::Utf16ToUtf8(std::u16string(text, text + size));
}
#else
using OdbcChar = SQLCHAR;
constexpr SQLSMALLINT kTextType = SQL_C_CHAR;
#define ODBC_TEXT_CALL(name) name

std::vector<OdbcChar> ToOdbc(std::string_view text) {
  return std::vector<OdbcChar>(text.begin(), text.end());
}

std::string FromOdbc(const OdbcChar* text, size_t size) {
  return std::string(reinterpret_cast<const char*>(text), size);
}
#endif

// Length of the NUL-terminated |text| within its |capacity|.
size_t TextLength(const OdbcChar* text, size_t capacity) {
  return static_cast<size_t>(std::find(text, text + capacity, OdbcChar(0)) -
                             text);
}

// The driver manager's and the driver's records about the last call on
// |handle|, as one line.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<std::string> records;
  for (SQLSMALLINT number = 1;; ++number) {
    OdbcChar state[6] = {};
    SQLINTEGER native = 0;
    std::vector<OdbcChar> message(1024);
    SQLSMALLINT length = 0;
    SQLRETURN rc = ODBC_TEXT_CALL(SQLGetDiagRec)(
        type, handle, number, state, &native, message.data(),
        static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO &&
        static_cast<size_t>(length) >= message.size()) {
      message.resize(static_cast<size_t>(length) + 1);
      rc = ODBC_TEXT_CALL(SQLGetDiagRec)(
          type, handle, number, state, &native, message.data(),
          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    std::string record =
        base::TrimSpace(FromOdbc(message.data(),
                                 TextLength(message.data(), message.size()))) +
        " (SQLSTATE " + FromOdbc(state, TextLength(state, 6)) + ")";
    // Drivers often repeat a record; once is enough.
    if (std::find(records.begin(), records.end(), record) == records.end()) {
      records.push_back(record);
    }
  }
  if (records.empty()) return "драйвер ODBC сообщил об ошибке, не описав её";
  return base::Join(records, "; ");
}

base::Error Failure(SQLSMALLINT type, SQLHANDLE handle) {
  return base::Error(Diagnostics(type, handle));
}

// A statement handle that frees itself.
class Statement {
 public:
  explicit Statement(SQLHDBC connection) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_))) {
      handle_ = SQL_NULL_HSTMT;
    }
  }
  ~Statement() {
    if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT handle() const { return handle_; }
  base::Error Failure() const { return sql::Failure(SQL_HANDLE_STMT, handle_); }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// The first column of the current row as text, read in parts so a value of
// any length fits.
base::Error ReadText(const Statement& statement, std::string* value) {
  std::vector<OdbcChar> buffer(4096);
  const SQLLEN capacity = static_cast<SQLLEN>(buffer.size() * sizeof(OdbcChar));
  std::vector<OdbcChar> text;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement.handle(), 1, kTextType, buffer.data(),
                              capacity, &indicator);
    if (rc == SQL_NO_DATA) break;  // every part has been read
    if (!SQL_SUCCEEDED(rc)) return statement.Failure();
    if (indicator == SQL_NULL_DATA) {
      return base::Error(
          "В строке результата значение NULL: его нельзя преобразовать в "
          "текст");
    }
    // The driver ends each part with a NUL; a part that did not fit fills
    // the buffer but for it, and the rest comes with the next call.
    bool truncated =
        indicator == SQL_NO_TOTAL ||
        indicator > capacity - static_cast<SQLLEN>(sizeof(OdbcChar));
    size_t count = truncated
                       ? buffer.size() - 1
                       : static_cast<size_t>(indicator) / sizeof(OdbcChar);
    text.insert(text.end(), buffer.begin(),
                buffer.begin() + static_cast<std::ptrdiff_t>(count));
    if (!truncated) break;
  }
  *value = FromOdbc(text.data(), text.size());
  return {};
}

base::Error ReadRows(const Statement& statement, SQLSMALLINT columns,
                     std::vector<std::string>* values) {
  for (;;) {
    SQLRETURN rc = SQLFetch(statement.handle());
    if (rc == SQL_NO_DATA) return {};
    if (!SQL_SUCCEEDED(rc)) return statement.Failure();
    if (columns != 1) {
      return base::Error(
          "Число столбцов в строке результата: " + std::to_string(columns) +
          ", а должен быть ровно один");
    }
    std::string value;
    if (base::Error err = ReadText(statement, &value)) return err;
    values->push_back(value);
  }
}

}  // namespace

OdbcEnvironment::~OdbcEnvironment() {
  if (handle_) SQLFreeHandle(SQL_HANDLE_ENV, handle_);
}

base::Error OdbcEnvironment::Open() {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    return base::Error("Не удалось открыть диспетчер драйверов ODBC");
  }
  handle_ = env;
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                                   0))) {
    return Failure(SQL_HANDLE_ENV, env);
  }
  return {};
}

base::Error OdbcEnvironment::InstalledDrivers(
    std::vector<std::string>* drivers) const {
  drivers->clear();
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    OdbcChar name[512] = {};
    OdbcChar attributes[2048] = {};
    SQLSMALLINT name_length = 0;
    SQLSMALLINT attributes_length = 0;
    SQLRETURN rc =
        ODBC_TEXT_CALL(SQLDrivers)(handle_, direction, name, 512, &name_length,
                                   attributes, 2048, &attributes_length);
    if (rc == SQL_NO_DATA) return {};
    if (!SQL_SUCCEEDED(rc)) return Failure(SQL_HANDLE_ENV, handle_);
    drivers->push_back(FromOdbc(name, TextLength(name, 512)));
    direction = SQL_FETCH_NEXT;
  }
}

OdbcConnection::~OdbcConnection() {
  if (connected_) SQLDisconnect(handle_);
  if (handle_) SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

base::Error OdbcConnection::Open(const std::string& connection_string) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(
          SQLAllocHandle(SQL_HANDLE_DBC, environment_.handle(), &dbc))) {
    return Failure(SQL_HANDLE_ENV, environment_.handle());
  }
  handle_ = dbc;
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(
          dbc, SQL_ATTR_AUTOCOMMIT,
          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER))) {
    return Failure(SQL_HANDLE_DBC, dbc);
  }
  std::vector<OdbcChar> text = ToOdbc(connection_string);
  SQLRETURN rc = ODBC_TEXT_CALL(SQLDriverConnect)(
      dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), nullptr,
      0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return Failure(SQL_HANDLE_DBC, dbc);
  connected_ = true;
  return {};
}

base::Error OdbcConnection::RunBatch(const std::string& batch,
                                     std::vector<std::string>* values) {
  values->clear();
  Statement statement(handle_);
  if (statement.handle() == SQL_NULL_HSTMT)
    return Failure(SQL_HANDLE_DBC, handle_);
  std::vector<OdbcChar> text = ToOdbc(batch);
  SQLRETURN rc = ODBC_TEXT_CALL(SQLExecDirect)(
      statement.handle(), text.data(), static_cast<SQLINTEGER>(text.size()));
  if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) return statement.Failure();

  // Statements before the first result set (row counts) are passed over.
  SQLSMALLINT columns = 0;
  for (;;) {
    if (rc != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(SQLNumResultCols(statement.handle(), &columns))) {
        return statement.Failure();
      }
      if (columns > 0) break;
    }
    rc = SQLMoreResults(statement.handle());
    if (rc == SQL_NO_DATA) return {};  // no result set at all
    if (!SQL_SUCCEEDED(rc)) return statement.Failure();
  }
  if (base::Error err = ReadRows(statement, columns, values)) return err;

  // The rest of the batch still runs on the server; its results are skipped
  // but an error among them is the batch's error, not a silent success.
  while ((rc = SQLMoreResults(statement.handle())) != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(rc)) return statement.Failure();
  }
  return {};
}

}  // namespace sql
