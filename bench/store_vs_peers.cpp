// The record store next to SQLite and LMDB, in one run on the same machine and temporary
// directory, with the same records and the same durability (no sync per write):
//   write:  one put per record (integer keys, ~200-byte values)
//   reopen: close, then open again until every key can be read
//   read:   every record by key, in random order
// Each store is measured as the application would use it: our in-memory and lazy boxes;
// SQLite in WAL mode with synchronous=OFF and one prepared insert per record (each its own
// transaction); LMDB with MDB_NOSYNC and one write transaction per put.
//
// Usage: store_vs_peers [records]   (default 100000)
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vessa/vessa_impl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kValueBytes = 200;

struct Figures {
  std::string store;
  double writeMs = 0, reopenMs = 0, readMs = 0;
  int64_t fileBytes = 0;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename F>
double timed(F f) {
  auto start = Clock::now();
  f();
  return msSince(start);
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

int64_t bytesUnder(const std::string& path) {
  int64_t total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path))
    if (e.is_regular_file()) total += static_cast<int64_t>(e.file_size());
  return total;
}

// Same records for every store: value i is kValueBytes pseudo-random bytes.
std::vector<vessa::Bytes> makeRecords(size_t count) {
  std::mt19937 rng(42);
  std::vector<vessa::Bytes> records(count, vessa::Bytes(kValueBytes));
  for (auto& r : records)
    for (auto& b : r) b = static_cast<uint8_t>(rng());
  return records;
}

// ---------------------------------------------------------------------------------------------

Figures runVessa(const std::string& dir, const std::vector<vessa::Bytes>& records,
                 const std::vector<uint32_t>& order, bool lazy) {
  Figures f{lazy ? "vessa lazy box" : "vessa box"};
  vessa::VessaImpl root;
  root.init(dir);
  const std::string name = lazy ? "lazy" : "memory";
  auto open = [&]() -> std::shared_ptr<vessa::BoxBaseImpl> {
    if (lazy) return root.openLazyBox(name);
    return root.openBox(name);
  };

  auto box = open();
  f.writeMs = timed([&] {
    for (uint32_t i = 0; i < records.size(); ++i) box->put(i, records[i]);
  });
  f.reopenMs = timed([&] {
    box->close();
    box = open();
  });
  check(box->length() == static_cast<int64_t>(records.size()), "vessa lost records");
  size_t bytes = 0;
  f.readMs = timed([&] {
    for (uint32_t k : order) bytes += box->loadValue(k).as<vessa::Bytes>().size();
  });
  check(bytes == records.size() * kValueBytes, "vessa read wrong values");
  check(box->loadValue(order[0]) == vessa::Value(records[order[0]]), "vessa value differs");
  box->close();
  f.fileBytes = static_cast<int64_t>(std::filesystem::file_size(dir + "/" + name + ".vessa"));
  return f;
}

// ---------------------------------------------------------------------------------------------

void sqliteOk(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "?"));
}

Figures runSqlite(const std::string& dir, const std::vector<vessa::Bytes>& records,
                  const std::vector<uint32_t>& order) {
  Figures f{"SQLite (WAL, synchronous=OFF)"};
  const std::string path = dir + "/peer.sqlite";
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  auto openDb = [&] {
    sqliteOk(sqlite3_open(path.c_str(), &db), db, "open");
    sqliteOk(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr,
                          nullptr),
             db, "pragma");
  };
  openDb();
  sqliteOk(sqlite3_exec(db, "CREATE TABLE kv (k INTEGER PRIMARY KEY, v BLOB NOT NULL)", nullptr,
                        nullptr, nullptr),
           db, "create");
  sqliteOk(sqlite3_prepare_v2(db, "INSERT INTO kv (k, v) VALUES (?1, ?2)", -1, &stmt, nullptr), db,
           "prepare insert");
  f.writeMs = timed([&] {
    for (uint32_t i = 0; i < records.size(); ++i) {
      sqlite3_bind_int64(stmt, 1, i);
      sqlite3_bind_blob(stmt, 2, records[i].data(), static_cast<int>(records[i].size()),
                        SQLITE_STATIC);
      sqliteOk(sqlite3_step(stmt), db, "insert");
      sqlite3_reset(stmt);
    }
  });
  f.reopenMs = timed([&] {
    sqlite3_finalize(stmt);
    sqliteOk(sqlite3_close(db), db, "close");
    openDb();
    sqliteOk(sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = ?1", -1, &stmt, nullptr), db,
             "prepare select");
  });
  size_t bytes = 0;
  f.readMs = timed([&] {
    for (uint32_t k : order) {
      sqlite3_bind_int64(stmt, 1, k);
      check(sqlite3_step(stmt) == SQLITE_ROW, "sqlite lost a record");
      bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
      sqlite3_reset(stmt);
    }
  });
  check(bytes == records.size() * kValueBytes, "sqlite read wrong values");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"})
    if (std::filesystem::exists(path + suffix))
      f.fileBytes += static_cast<int64_t>(std::filesystem::file_size(path + suffix));
  return f;
}

// ---------------------------------------------------------------------------------------------

void lmdbOk(int rc, const char* what) {
  if (rc != MDB_SUCCESS) throw std::runtime_error(std::string(what) + ": " + mdb_strerror(rc));
}

Figures runLmdb(const std::string& dir, const std::vector<vessa::Bytes>& records,
                const std::vector<uint32_t>& order) {
  Figures f{"LMDB (MDB_NOSYNC)"};
  const std::string path = dir + "/peer.lmdb";
  std::filesystem::create_directory(path);
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  auto openEnv = [&] {
    lmdbOk(mdb_env_create(&env), "env create");
    lmdbOk(mdb_env_set_mapsize(env, size_t{1} << 32), "mapsize");
    lmdbOk(mdb_env_open(env, path.c_str(), MDB_NOSYNC, 0644), "env open");
    MDB_txn* txn = nullptr;
    lmdbOk(mdb_txn_begin(env, nullptr, 0, &txn), "txn");
    lmdbOk(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi), "dbi open");
    lmdbOk(mdb_txn_commit(txn), "commit");
  };
  openEnv();
  f.writeMs = timed([&] {
    for (uint32_t i = 0; i < records.size(); ++i) {
      MDB_txn* txn = nullptr;
      lmdbOk(mdb_txn_begin(env, nullptr, 0, &txn), "write txn");
      uint32_t key = i;
      MDB_val k{sizeof key, &key};
      MDB_val v{records[i].size(), const_cast<uint8_t*>(records[i].data())};
      lmdbOk(mdb_put(txn, dbi, &k, &v, 0), "put");
      lmdbOk(mdb_txn_commit(txn), "commit");
    }
  });
  f.reopenMs = timed([&] {
    mdb_env_close(env);
    openEnv();
  });
  size_t bytes = 0;
  MDB_txn* txn = nullptr;
  f.readMs = timed([&] {
    lmdbOk(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "read txn");
    for (uint32_t key : order) {
      // One read transaction per lookup, as independent reads would take.
      MDB_val k{sizeof key, &key};
      MDB_val v;
      lmdbOk(mdb_get(txn, dbi, &k, &v), "get");
      bytes += v.mv_size;
      mdb_txn_reset(txn);
      lmdbOk(mdb_txn_renew(txn), "renew");
    }
    mdb_txn_abort(txn);
  });
  check(bytes == records.size() * kValueBytes, "lmdb read wrong values");
  mdb_env_close(env);
  f.fileBytes = bytesUnder(path);
  return f;
}

// ---------------------------------------------------------------------------------------------

void printFigures(const Figures& f, size_t count) {
  auto perOp = [&](double ms) { return ms * 1000.0 / static_cast<double>(count); };
  std::printf(
      "%-32s write %9.1f ms (%6.2f us/put)  reopen %8.1f ms  read %8.1f ms (%6.2f us/get)"
      "  files %6.1f MiB\n",
      f.store.c_str(), f.writeMs, perOp(f.writeMs), f.reopenMs, f.readMs, perOp(f.readMs),
      static_cast<double>(f.fileBytes) / (1024.0 * 1024.0));
}

void printRatios(const Figures& ours, const Figures& peer) {
  std::printf("%-16s / %-30s write %6.2f  reopen %7.2f  read %6.2f\n", ours.store.c_str(),
              peer.store.c_str(), ours.writeMs / peer.writeMs, ours.reopenMs / peer.reopenMs,
              ours.readMs / peer.readMs);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = argc > 1 ? static_cast<size_t>(std::stoul(argv[1])) : 100000;
  if (count == 0) {
    std::fprintf(stderr, "usage: %s [records > 0]\n", argv[0]);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/store-vs-peers-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;

  int rc = 0;
  try {
    std::vector<vessa::Bytes> records = makeRecords(count);
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));

    std::printf("%zu records of %zu bytes, integer keys, no sync per write; directory %s\n\n",
                count, kValueBytes, dir.c_str());
    std::vector<Figures> ours = {runVessa(dir, records, order, false),
                                 runVessa(dir, records, order, true)};
    std::vector<Figures> peers = {runSqlite(dir, records, order), runLmdb(dir, records, order)};
    for (const auto& f : ours) printFigures(f, count);
    for (const auto& f : peers) printFigures(f, count);
    std::printf("\nratios ours/peer (below 1: ours is faster)\n");
    for (const auto& o : ours)
      for (const auto& p : peers) printRatios(o, p);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    rc = 1;
  }
  std::filesystem::remove_all(dir);
  return rc;
}
