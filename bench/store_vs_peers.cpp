// The record store next to SQLite and LMDB, in one run on the same machine and temporary
// directory, with the same records (integer keys, 200-byte values) and the same durability
// (no sync per write):
//   put:     one put per transaction
//   batch:   transactions of 1,000 puts (our `putAll`)
//   reopen:  open plus a full key scan (LMDB cursor walk, SQLite `SELECT k`); ours is timed
//            while the previous box object is still alive, so freeing it is not counted
//   memory:  heap bytes per key that an open lazy box holds
// Stores: our in-memory and lazy boxes; SQLite in WAL mode with synchronous=OFF and one
// prepared statement; LMDB with MDB_NOSYNC, and with MDB_NOSYNC | MDB_WRITEMAP.
// Every figure is the median of several runs, each in a fresh directory.
//
// Usage: store_vs_peers [records ...]   (default 10000 100000 1000000)
//        STORE_BENCH_RUNS=<n> sets the runs per figure (default 3).
#include <lmdb.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vessa/vessa_impl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kValueBytes = 200;
constexpr size_t kBatch = 1000;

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Same records for every store: value i is kValueBytes pseudo-random bytes.
std::vector<vessa::Bytes> makeRecords(size_t count) {
  std::mt19937 rng(42);
  std::vector<vessa::Bytes> records(count, vessa::Bytes(kValueBytes));
  for (auto& r : records)
    for (auto& b : r) b = static_cast<uint8_t>(rng());
  return records;
}

// One store under test: fills a fresh directory one put per transaction or in batches, and
// reopens it with a full key scan. Times in milliseconds.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual std::string name() const = 0;
  virtual double fill(const std::string& dir, const std::vector<vessa::Bytes>& records,
                      size_t batch) = 0;
  virtual double reopen(const std::string& dir, size_t expected) = 0;
};

class VessaSubject : public Subject {
 public:
  explicit VessaSubject(bool lazy) : lazy_(lazy) {}
  std::string name() const override { return lazy_ ? "vessa lazy box" : "vessa box"; }

  double fill(const std::string& dir, const std::vector<vessa::Bytes>& records,
              size_t batch) override {
    vessa::VessaImpl root;
    root.init(dir);
    auto box = open(root);
    double ms = timed([&] {
      if (batch == 1) {
        for (uint32_t i = 0; i < records.size(); ++i) box->put(i, records[i]);
        return;
      }
      vessa::BoxBase::Entries entries;
      for (uint32_t i = 0; i < records.size(); i += batch) {
        entries.clear();
        for (uint32_t j = i; j < std::min<size_t>(i + batch, records.size()); ++j)
          entries.emplace_back(j, records[j]);
        box->putAll(entries);
      }
    });
    root.close();
    return ms;
  }

  double reopen(const std::string& dir, size_t expected) override {
    vessa::VessaImpl root;
    root.init(dir);
    auto previous = open(root);
    previous->close();  // keeps its keys in memory until `previous` goes, after the timing
    std::shared_ptr<vessa::BoxBaseImpl> box;
    size_t keys = 0;
    double ms = timed([&] {
      box = open(root);
      for (const auto& k : box->keys()) keys += k.isInt() ? 1 : 0;
    });
    check(keys == expected, name() + " lost records");
    box->close();
    return ms;
  }

  // Heap bytes per key of an open box (meaningful for the lazy box, which holds only keys).
  double memoryPerKey(const std::string& dir, size_t keys) {
    vessa::VessaImpl root;
    root.init(dir);
    size_t before = mallinfo2().uordblks;
    auto box = open(root);
    size_t after = mallinfo2().uordblks;
    box->close();
    return static_cast<double>(after - before) / static_cast<double>(keys);
  }

 private:
  std::shared_ptr<vessa::BoxBaseImpl> open(vessa::VessaImpl& root) {
    if (lazy_) return root.openLazyBox("bench");
    return root.openBox("bench");
  }
  bool lazy_;
};

void sqliteOk(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "?"));
}

class SqliteSubject : public Subject {
 public:
  std::string name() const override { return "SQLite (WAL, synchronous=OFF)"; }

  double fill(const std::string& dir, const std::vector<vessa::Bytes>& records,
              size_t batch) override {
    sqlite3* db = open(dir);
    sqliteOk(sqlite3_exec(db, "CREATE TABLE kv (k INTEGER PRIMARY KEY, v BLOB NOT NULL)",
                          nullptr, nullptr, nullptr),
             db, "create");
    sqlite3_stmt* insert = nullptr;
    sqliteOk(sqlite3_prepare_v2(db, "INSERT INTO kv (k, v) VALUES (?1, ?2)", -1, &insert, nullptr),
             db, "prepare insert");
    double ms = timed([&] {
      for (uint32_t i = 0; i < records.size(); ++i) {
        if (batch > 1 && i % batch == 0) sqliteOk(sqlite3_exec(db, "BEGIN", 0, 0, 0), db, "begin");
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_blob(insert, 2, records[i].data(), static_cast<int>(records[i].size()),
                          SQLITE_STATIC);
        sqliteOk(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
        if (batch > 1 && (i % batch == batch - 1 || i + 1 == records.size()))
          sqliteOk(sqlite3_exec(db, "COMMIT", 0, 0, 0), db, "commit");
      }
    });
    sqlite3_finalize(insert);
    sqliteOk(sqlite3_close(db), db, "close");
    return ms;
  }

  double reopen(const std::string& dir, size_t expected) override {
    size_t keys = 0;
    sqlite3* db = nullptr;
    double ms = timed([&] {
      db = open(dir);
      sqlite3_stmt* scan = nullptr;
      sqliteOk(sqlite3_prepare_v2(db, "SELECT k FROM kv", -1, &scan, nullptr), db, "prepare");
      while (sqlite3_step(scan) == SQLITE_ROW) keys += sqlite3_column_int64(scan, 0) >= 0;
      sqlite3_finalize(scan);
    });
    sqlite3_close(db);
    check(keys == expected, "sqlite lost records");
    return ms;
  }

 private:
  static sqlite3* open(const std::string& dir) {
    sqlite3* db = nullptr;
    sqliteOk(sqlite3_open((dir + "/peer.sqlite").c_str(), &db), db, "open");
    sqliteOk(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr,
                          nullptr, nullptr),
             db, "pragma");
    return db;
  }
};

void lmdbOk(int rc, const char* what) {
  if (rc != MDB_SUCCESS) throw std::runtime_error(std::string(what) + ": " + mdb_strerror(rc));
}

class LmdbSubject : public Subject {
 public:
  explicit LmdbSubject(unsigned flags) : flags_(flags) {}
  std::string name() const override {
    return flags_ & MDB_WRITEMAP ? "LMDB (NOSYNC|WRITEMAP)" : "LMDB (NOSYNC)";
  }

  double fill(const std::string& dir, const std::vector<vessa::Bytes>& records,
              size_t batch) override {
    MDB_dbi dbi = 0;
    MDB_env* env = open(dir, dbi);
    double ms = timed([&] {
      MDB_txn* txn = nullptr;
      for (uint32_t i = 0; i < records.size(); ++i) {
        if (i % batch == 0) lmdbOk(mdb_txn_begin(env, nullptr, 0, &txn), "write txn");
        uint32_t key = i;
        MDB_val k{sizeof key, &key};
        MDB_val v{records[i].size(), const_cast<uint8_t*>(records[i].data())};
        lmdbOk(mdb_put(txn, dbi, &k, &v, 0), "put");
        if (i % batch == batch - 1 || i + 1 == records.size())
          lmdbOk(mdb_txn_commit(txn), "commit");
      }
    });
    mdb_env_close(env);
    return ms;
  }

  double reopen(const std::string& dir, size_t expected) override {
    size_t keys = 0;
    MDB_env* env = nullptr;
    double ms = timed([&] {
      MDB_dbi dbi = 0;
      env = open(dir, dbi);
      MDB_txn* txn = nullptr;
      lmdbOk(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "read txn");
      MDB_cursor* cursor = nullptr;
      lmdbOk(mdb_cursor_open(txn, dbi, &cursor), "cursor");
      MDB_val k, v;
      for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
           rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT))
        keys += k.mv_size == sizeof(uint32_t);
      mdb_cursor_close(cursor);
      mdb_txn_abort(txn);
    });
    mdb_env_close(env);
    check(keys == expected, "lmdb lost records");
    return ms;
  }

 private:
  MDB_env* open(const std::string& dir, MDB_dbi& dbi) const {
    const std::string path = dir + "/peer.lmdb";
    std::filesystem::create_directories(path);
    MDB_env* env = nullptr;
    lmdbOk(mdb_env_create(&env), "env create");
    lmdbOk(mdb_env_set_mapsize(env, size_t{1} << 34), "mapsize");
    lmdbOk(mdb_env_open(env, path.c_str(), flags_, 0644), "env open");
    MDB_txn* txn = nullptr;
    lmdbOk(mdb_txn_begin(env, nullptr, 0, &txn), "txn");
    lmdbOk(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi), "dbi open");
    lmdbOk(mdb_txn_commit(txn), "commit");
    return env;
  }
  unsigned flags_;
};

struct Figures {
  double putUs = 0, batchUs = 0, reopenMs = 0;
};

// A fresh directory per run, removed afterwards.
class Scratch {
 public:
  explicit Scratch(const std::string& parent) : path_(parent + "/run-XXXXXX") {
    check(::mkdtemp(path_.data()) != nullptr, "mkdtemp");
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Figures measure(Subject& s, const std::string& parent, const std::vector<vessa::Bytes>& records,
                int runs) {
  std::vector<double> put, batch, reopen;
  const double n = static_cast<double>(records.size());
  for (int r = 0; r < runs; ++r) {
    {
      Scratch dir(parent);
      put.push_back(s.fill(dir.path(), records, 1) * 1000.0 / n);
      reopen.push_back(s.reopen(dir.path(), records.size()));
    }
    Scratch dir(parent);
    batch.push_back(s.fill(dir.path(), records, kBatch) * 1000.0 / n);
  }
  return {median(put), median(batch), median(reopen)};
}

void ratio(const std::string& what, double value, const char* op, double target) {
  std::printf("ratio %s: %.2f (target %s %.1f)\n", what.c_str(), value, op, target);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::stoul(argv[i])));
  if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
  const char* runsText = std::getenv("STORE_BENCH_RUNS");
  const int runs = runsText && *runsText ? std::max(1, std::atoi(runsText)) : 3;
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = std::string(tmp && *tmp ? tmp : "/tmp") + "/store-vs-peers-XXXXXX";
  if (!::mkdtemp(parent.data())) {
    std::perror("mkdtemp");
    return 1;
  }

  int rc = 0;
  try {
    VessaSubject box(false), lazy(true);
    SqliteSubject sqlite;
    LmdbSubject lmdb(MDB_NOSYNC), lmdbMap(MDB_NOSYNC | MDB_WRITEMAP);
    std::vector<Subject*> subjects = {&box, &lazy, &sqlite, &lmdb, &lmdbMap};
    std::map<size_t, std::map<Subject*, Figures>> all;
    std::map<size_t, double> memory;
    for (size_t n : sizes) {
      if (n == 0) throw std::runtime_error("record counts must be above 0");
      std::vector<vessa::Bytes> records = makeRecords(n);
      std::printf("%zu records of %zu bytes, medians of %d runs\n", n, kValueBytes, runs);
      for (Subject* s : subjects) {
        Figures f = measure(*s, parent, records, runs);
        all[n][s] = f;
        std::printf("  %-30s put %7.2f us  batch put %7.2f us  reopen %9.1f ms\n",
                    s->name().c_str(), f.putUs, f.batchUs, f.reopenMs);
      }
      Scratch dir(parent);
      lazy.fill(dir.path(), records, kBatch);
      memory[n] = lazy.memoryPerKey(dir.path(), n);
      std::printf("  lazy box heap per key %.1f bytes\n\n", memory[n]);
      std::fflush(stdout);
    }
    for (size_t n : sizes) {
      auto& f = all[n];
      const std::string at = " at " + std::to_string(n);
      for (VessaSubject* ours : {&box, &lazy}) {
        ratio(ours->name() + " put speed / LMDB NOSYNC" + at, f[&lmdb].putUs / f[ours].putUs,
              ">=", 1.0);
        ratio(ours->name() + " batched put speed / SQLite" + at,
              f[&sqlite].batchUs / f[ours].batchUs, ">=", 1.0);
        ratio(ours->name() + " batched put speed / LMDB NOSYNC" + at,
              f[&lmdb].batchUs / f[ours].batchUs, ">=", 0.5);
      }
      if (n >= 100'000)
        ratio("lazy reopen time / LMDB open and scan" + at, f[&lazy].reopenMs / f[&lmdb].reopenMs,
              "<=", 2.0);
      ratio("lazy box memory per key in bytes" + at, memory[n], "<=", 100.0);
    }
    if (all.count(100'000) && all.count(1'000'000))
      for (VessaSubject* ours : {&box, &lazy})
        ratio(ours->name() + " reopen time at 1000000 / at 100000",
              all[1'000'000][ours].reopenMs / all[100'000][ours].reopenMs, "<=", 12.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    rc = 1;
  }
  std::filesystem::remove_all(parent);
  return rc;
}
