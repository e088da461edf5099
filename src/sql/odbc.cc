#include "sql/odbc.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace sql {

namespace {

// Text crosses the driver manager as UTF-16 through the wide calls on every
// system: unixODBC hands the narrow calls' bytes to the driver unconverted,
// and FreeTDS then cuts a statement at its first byte that is no UTF-8 and
// reads a user name as Latin-1. Bytes that are no UTF-8 reach the driver as
// U+FFFD, so a statement always arrives whole.
using OdbcChar = SQLWCHAR;
constexpr SQLSMALLINT kTextType = SQL_C_WCHAR;
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

std::vector<OdbcChar> ToOdbc(std::string_view text) {
  std::u16string wide = base::Utf8ToUtf16(text);
  return std::vector<OdbcChar>(wide.begin(), wide.end());
}

std::string FromOdbc(const OdbcChar* text, size_t size) {
  return base::Utf16ToUtf8(std::u16string(text, text + size));
}

// Length of the NUL-terminated |text| within its |capacity|.
size_t TextLength(const OdbcChar* text, size_t capacity) {
  return static_cast<size_t>(std::find(text, text + capacity, OdbcChar(0)) -
                             text);
}

struct Record {
  std::string state;  // SQLSTATE
  SQLINTEGER native = 0;
  std::string text;  // as "message (SQLSTATE xxxxx)"
};

// The driver manager's and the driver's records about the last call on
// |handle|, each once (drivers often repeat one).
std::vector<Record> Records(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Record> records;
  for (SQLSMALLINT number = 1;; ++number) {
    OdbcChar state[6] = {};
    SQLINTEGER native = 0;
    std::vector<OdbcChar> message(1024);
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRecW(type, handle, number, state, &native, message.data(),
                       static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO &&
        static_cast<size_t>(length) >= message.size()) {
      message.resize(static_cast<size_t>(length) + 1);
      rc = SQLGetDiagRecW(type, handle, number, state, &native, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    Record record;
    record.state = FromOdbc(state, TextLength(state, 6));
    record.native = native;
    record.text =
        base::TrimSpace(FromOdbc(message.data(),
                                 TextLength(message.data(), message.size()))) +
        " (SQLSTATE " + record.state + ")";
    bool seen =
        std::any_of(records.begin(), records.end(),
                    [&](const Record& r) { return r.text == record.text; });
    if (!seen) records.push_back(record);
  }
  return records;
}

// Informational records (class 01: PRINT, a BACKUP's progress, a changed
// database) say nothing about a failure. FreeTDS gives its own warnings
// class 01 too, "Unexpected EOF from the server" among them; they carry the
// numbers of its client library (20000 and up) where the server's messages
// carry the server's, and they are no information but a failure's cause.
bool IsInformational(const Record& record) {
  constexpr SQLINTEGER kDriverMessages = 20000, kDriverMessagesEnd = 21000;
  bool driver =
      record.native >= kDriverMessages && record.native < kDriverMessagesEnd;
  return record.state.starts_with("01") && !driver;
}

// The driver could not convert some characters between the client's and the
// server's character sets: the text that arrived is not the text that was
// sent, which no caller may take for success.
bool IsConversionLoss(const Record& record) {
  return base::Contains(record.text, "could not be converted");
}

// The records that tell of a failure.
std::vector<std::string> ErrorTexts(const std::vector<Record>& records) {
  std::vector<std::string> texts;
  for (const Record& record : records) {
    if (!IsInformational(record) || IsConversionLoss(record))
      texts.push_back(record.text);
  }
  return texts;
}

// The failure of a call: |texts| first, then its own records that tell of
// a failure, or all of them when none does (the driver manager gives "Can't
// open lib" class 01).
base::Error FailureOf(std::vector<std::string> texts,
                      const std::vector<Record>& records) {
  std::vector<std::string> own = ErrorTexts(records);
  if (own.empty()) {
    for (const Record& record : records) own.push_back(record.text);
  }
  for (std::string& text : own) {
    if (std::find(texts.begin(), texts.end(), text) == texts.end())
      texts.push_back(std::move(text));
  }
  if (texts.empty())
    return base::Error("драйвер ODBC сообщил об ошибке, не описав её");
  return base::Error(base::Join(texts, "; "));
}

base::Error Failure(SQLSMALLINT type, SQLHANDLE handle) {
  return FailureOf({}, Records(type, handle));
}

// A statement handle that frees itself, and judges the calls made on it.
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

  // What the call that returned |rc| means. A failure reads its error
  // records, after those that the call before left with a success "with
  // info" (a connection that dropped is told there, and the failing call
  // knows no more than that something failed); informational records never
  // count. A success with info whose records tell of characters that could
  // not be converted is a failure.
  base::Error Check(SQLRETURN rc) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) {
      left_.clear();
      return {};
    }
    std::vector<Record> records = Records(SQL_HANDLE_STMT, handle_);
    if (rc == SQL_SUCCESS_WITH_INFO) {
      if (std::any_of(records.begin(), records.end(), IsConversionLoss))
        return FailureOf({}, records);
      left_ = ErrorTexts(records);
      return {};
    }
    std::vector<std::string> left = std::move(left_);
    left_.clear();
    return FailureOf(std::move(left), records);
  }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  std::vector<std::string> left_;  // error records of the last call's info
};

// The first column of the current row as text, read in parts so a value of
// any length fits.
base::Error ReadText(Statement& statement, std::string* value) {
  std::vector<OdbcChar> buffer(4096);
  const SQLLEN capacity = static_cast<SQLLEN>(buffer.size() * sizeof(OdbcChar));
  std::vector<OdbcChar> text;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement.handle(), 1, kTextType, buffer.data(),
                              capacity, &indicator);
    if (rc == SQL_NO_DATA) break;  // every part has been read
    if (base::Error err = statement.Check(rc)) return err;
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

base::Error ReadRows(Statement& statement, SQLSMALLINT columns,
                     std::vector<std::string>* values) {
  for (;;) {
    SQLRETURN rc = SQLFetch(statement.handle());
    if (rc == SQL_NO_DATA) return {};
    if (base::Error err = statement.Check(rc)) return err;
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

// Reads the values of the batch's first result set; |rc| is what executing
// the batch returned. Results without columns (row counts) are passed over.
base::Error ReadFirstResult(Statement& statement, SQLRETURN rc,
                            std::vector<std::string>* values) {
  if (base::Error err = statement.Check(rc)) return err;
  for (;;) {
    if (rc != SQL_NO_DATA) {
      SQLSMALLINT columns = 0;
      if (base::Error err =
              statement.Check(SQLNumResultCols(statement.handle(), &columns)))
        return err;
      if (columns > 0) return ReadRows(statement, columns, values);
    }
    rc = SQLMoreResults(statement.handle());
    if (base::Error err = statement.Check(rc)) return err;
    if (rc == SQL_NO_DATA) return {};  // no result set at all
  }
}

bool ConnectionDead(SQLHDBC connection) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD,
                                         &dead, SQL_IS_UINTEGER, nullptr)) &&
         dead == SQL_CD_TRUE;
}

// Reads past the rest of the batch's results, to the end of its answer.
// The first error among them is the result, after the reading has ended.
base::Error SkipResults(Statement& statement, SQLHDBC connection) {
  base::Error first;
  SQLRETURN rc;
  while ((rc = SQLMoreResults(statement.handle())) != SQL_NO_DATA) {
    base::Error err = statement.Check(rc);
    if (err && !first) first = err;
    if (rc == SQL_INVALID_HANDLE ||
        (rc == SQL_ERROR && ConnectionDead(connection)))
      break;
  }
  return first;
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
    SQLRETURN rc = SQLDriversW(handle_, direction, name, 512, &name_length,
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
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text.data(),
                                   static_cast<SQLSMALLINT>(text.size()),
                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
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
  SQLRETURN rc = SQLExecDirectW(statement.handle(), text.data(),
                                static_cast<SQLINTEGER>(text.size()));
  base::Error err = ReadFirstResult(statement, rc, values);
  // The server runs the batch's statements to their end only while its
  // answer is read: freeing the statement before would make the driver
  // cancel what is left. So the rest is read whatever happened; a value
  // that cannot be taken or an error fails the batch after that, and an
  // error among the later results fails it as well.
  if (rc == SQL_INVALID_HANDLE) return err;
  base::Error rest = SkipResults(statement, handle_);
  return err ? err : rest;
}

}  // namespace sql
