// A small face over the ODBC driver manager (the Windows one, unixODBC
// elsewhere): the installed drivers, one connection, batches run on it.
// Text goes through the wide (UTF-16) calls on every system.
// Every handle is released by its owner's destructor, on every path.
#ifndef TARVIK_SQL_ODBC_H_
#define TARVIK_SQL_ODBC_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace sql {

class OdbcEnvironment {
 public:
  OdbcEnvironment() = default;
  ~OdbcEnvironment();
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

  base::Error Open();

  // Names of the drivers that the driver manager knows.
  base::Error InstalledDrivers(std::vector<std::string>* drivers) const;

  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

class OdbcConnection {
 public:
  explicit OdbcConnection(const OdbcEnvironment& environment)
      : environment_(environment) {}
  ~OdbcConnection();  // disconnects
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Connects in autocommit mode: every batch is committed as it runs.
  base::Error Open(const std::string& connection_string);

  // Sends |batch| (not empty) as one request. |values| gets the first
  // column, as text, of each row of the batch's first result set (results
  // without columns, such as row counts, are passed over). The batch's
  // further results are skipped, but an error among them fails the batch.
  // A row with other than one column, or a NULL value, is an error. The
  // batch's answer is read to its end whatever fails, so the driver never
  // cancels the statements after a failure.
  base::Error RunBatch(const std::string& batch,
                       std::vector<std::string>* values);

 private:
  const OdbcEnvironment& environment_;
  void* handle_ = nullptr;
  bool connected_ = false;
};

}  // namespace sql

#endif  // TARVIK_SQL_ODBC_H_
