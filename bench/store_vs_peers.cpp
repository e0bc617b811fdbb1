// The record store next to SQLite and LMDB, in one run on the same machine and temporary
// directory, with the same records (integer keys, 200-byte values) and the same durability
// (no sync per write):
//   put:     one put per transaction
//   batch:   transactions of 1,000 puts (our `putAll`)
//   reopen:  open plus a full key scan (LMDB cursor walk, SQLite `SELECT k`) of the store that
//            the put run filled
//   memory:  resident bytes per record that an open in-memory box holds, and per key that an
//            open lazy box holds
// The records are made before the clock starts and handed over: SQLite and LMDB read each
// record's bytes where they lie, our boxes take them into their values (`putAll` of entries
// moved in), so that no store pays for a copy that only the bench would make.
// Stores: our in-memory and lazy boxes; SQLite in WAL mode with synchronous=OFF and one
// prepared statement; LMDB with MDB_NOSYNC, and with MDB_NOSYNC | MDB_WRITEMAP.
//
// Every figure is measured in a fresh process of its own (the program runs itself with
// --child), so that no store inherits the heap another one freed or warmed up: a store that
// runs later would otherwise skip the first-touch cost of its memory. The runs go through the
// stores in a fixed order, printed first (--reverse turns it round); every figure is the median
// over its processes, each in a fresh directory. Times are the process's CPU time (user and
// system, page faults and the kernel's copying of written pages included), so that the other
// load of a shared machine does not fall on one store more than on another.
//
// Usage: store_vs_peers [--reverse] [records ...]   (default 10000 100000 1000000)
//        STORE_BENCH_RUNS=<n> sets the runs per figure (default 3).
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vessa/vessa_impl.h"

namespace {

constexpr size_t kValueBytes = 200;
constexpr size_t kBatch = 1000;

// This process's CPU time in milliseconds (no store here runs threads of its own).
double processMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

template <typename F>
double timed(F f) {
  const double start = processMs();
  f();
  return processMs() - start;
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
  std::mt19937_64 rng(42);
  std::vector<vessa::Bytes> records(count, vessa::Bytes(kValueBytes));
  for (auto& r : records)
    for (size_t i = 0; i < r.size(); i += 8) {
      const uint64_t word = rng();
      std::memcpy(r.data() + i, &word, std::min<size_t>(8, r.size() - i));
    }
  return records;
}

// One store under test: fills a fresh directory one put per transaction or in batches, and
// reopens it with a full key scan. Times in milliseconds. A store may take the records over.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual std::string name() const = 0;
  virtual double fill(const std::string& dir, std::vector<vessa::Bytes>& records, size_t batch) = 0;
  virtual double reopen(const std::string& dir, size_t expected) = 0;
};

class VessaSubject : public Subject {
 public:
  explicit VessaSubject(bool lazy) : lazy_(lazy) {}
  std::string name() const override { return lazy_ ? "lazy box" : "box"; }

  double fill(const std::string& dir, std::vector<vessa::Bytes>& records, size_t batch) override {
    vessa::VessaImpl root;
    root.init(dir);
    auto box = open(root);
    double ms = timed([&] {
      if (batch == 1) {
        for (uint32_t i = 0; i < records.size(); ++i) box->put(i, std::move(records[i]));
        return;
      }
      vessa::BoxBase::Entries entries;
      for (uint32_t i = 0; i < records.size(); i += batch) {
        entries.clear();
        for (uint32_t j = i; j < std::min<size_t>(i + batch, records.size()); ++j)
          entries.emplace_back(j, std::move(records[j]));
        box->putAll(std::move(entries));
      }
    });
    root.close();
    return ms;
  }

  double reopen(const std::string& dir, size_t expected) override {
    vessa::VessaImpl root;
    root.init(dir);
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

  // What an open box holds per record: resident bytes, the kernel's count of this process's
  // pages (memory the box only reserved and never touched does not count; all it touched
  // does, whoever allocated it).
  double residentPerRecord(const std::string& dir, size_t records) {
    vessa::VessaImpl root;
    root.init(dir);
    const double before = static_cast<double>(residentBytes());
    auto box = open(root);
    const double after = static_cast<double>(residentBytes());
    check(static_cast<size_t>(box->length()) == records, name() + " lost records");
    box->close();
    return (after - before) / static_cast<double>(records);
  }

 private:
  static size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    check(statm.good(), "reading /proc/self/statm");
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  }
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

  double fill(const std::string& dir, std::vector<vessa::Bytes>& records, size_t batch) override {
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

  double fill(const std::string& dir, std::vector<vessa::Bytes>& records, size_t batch) override {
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

// The stores, by the name a child is given, in the order the runs go through them.
struct Store {
  const char* id;
  std::unique_ptr<Subject> subject;
};

std::vector<Store> makeStores() {
  std::vector<Store> stores;
  stores.push_back({"box", std::make_unique<VessaSubject>(false)});
  stores.push_back({"lazy", std::make_unique<VessaSubject>(true)});
  stores.push_back({"sqlite", std::make_unique<SqliteSubject>()});
  stores.push_back({"lmdb", std::make_unique<LmdbSubject>(MDB_NOSYNC)});
  stores.push_back({"lmdb-writemap", std::make_unique<LmdbSubject>(MDB_NOSYNC | MDB_WRITEMAP)});
  return stores;
}

// One figure, measured in this (fresh) process: put and batch in microseconds per record,
// reopen in milliseconds, resident in bytes per record.
double measureHere(Subject& s, const std::string& figure, size_t n, const std::string& dir) {
  if (figure == "put" || figure == "batch") {
    std::vector<vessa::Bytes> records = makeRecords(n);
    return s.fill(dir, records, figure == "put" ? 1 : kBatch) * 1000.0 / static_cast<double>(n);
  }
  if (figure == "reopen") return s.reopen(dir, n);
  auto* ours = dynamic_cast<VessaSubject*>(&s);
  check(ours != nullptr, figure + " is measured for our boxes only");
  if (figure == "resident") return ours->residentPerRecord(dir, n);
  throw std::runtime_error("unknown figure " + figure);
}

int runChild(char** argv) {
  try {
    const std::string id = argv[0], figure = argv[1], dir = argv[3];
    const auto n = static_cast<size_t>(std::stoul(argv[2]));
    for (auto& store : makeStores()) {
      if (id != store.id) continue;
      std::printf("%.17g\n", measureHere(*store.subject, figure, n, dir));
      return 0;
    }
    throw std::runtime_error("unknown store " + id);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}

// Runs this program again as a child that measures one figure, and answers what it printed.
double inChild(const std::string& id, const char* figure, size_t n, const std::string& dir) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string count = std::to_string(n);
  int out[2];
  check(::pipe(out) == 0, "pipe");
  std::fflush(stdout);
  pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const char* args[] = {self.c_str(),  "--child",   id.c_str(), figure,
                          count.c_str(), dir.c_str(), nullptr};
    ::execv(self.c_str(), const_cast<char* const*>(args));
    std::perror("execv");
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  int status = 0;
  check(::waitpid(pid, &status, 0) == pid, "waitpid");
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty(),
        std::string(figure) + " of " + id + " failed in its process");
  return std::stod(text);
}

struct Figures {
  std::vector<double> put, batch, reopen, resident;
};

void ratio(const std::string& what, double value, const char* op, double target) {
  std::printf("ratio %s: %.2f (target %s %.1f)\n", what.c_str(), value, op, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--child") return runChild(argv + 2);
  bool reverse = false;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--reverse") {
      reverse = true;
      continue;
    }
    sizes.push_back(static_cast<size_t>(std::stoul(argv[i])));
  }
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
    std::vector<Store> stores = makeStores();
    if (reverse) std::reverse(stores.begin(), stores.end());
    std::printf("order of every run:");
    for (const auto& s : stores) std::printf(" %s,", s.subject->name().c_str());
    std::printf(
        " each: put, reopen of what it put, batch put; then box resident memory, lazy\n"
        "box resident memory; every figure in a process of its own\n\n");
    auto nameOf = [](const char* id) {
      for (const auto& s : makeStores())
        if (std::string(id) == s.id) return s.subject->name();
      return std::string(id);
    };
    std::map<size_t, std::map<std::string, Figures>> all;
    for (size_t n : sizes) {
      if (n == 0) throw std::runtime_error("record counts must be above 0");
      for (int r = 0; r < runs; ++r) {
        for (const auto& s : stores) {
          Figures& f = all[n][s.id];
          {
            Scratch dir(parent);
            f.put.push_back(inChild(s.id, "put", n, dir.path()));
            f.reopen.push_back(inChild(s.id, "reopen", n, dir.path()));
          }
          Scratch dir(parent);
          f.batch.push_back(inChild(s.id, "batch", n, dir.path()));
          if (std::string(s.id) == "box" || std::string(s.id) == "lazy")
            f.resident.push_back(inChild(s.id, "resident", n, dir.path()));
        }
      }
      std::printf("%zu records of %zu bytes, medians of %d processes\n", n, kValueBytes, runs);
      for (const auto& s : stores) {
        const Figures& f = all[n][s.id];
        std::printf("  %-30s put %7.2f us  batch put %7.2f us  reopen %9.1f ms\n",
                    s.subject->name().c_str(), median(f.put), median(f.batch), median(f.reopen));
      }
      std::printf(
          "  box resident memory per record %.1f bytes, lazy box resident memory per key %.1f "
          "bytes\n\n",
          median(all[n]["box"].resident), median(all[n]["lazy"].resident));
      std::fflush(stdout);
    }
    for (size_t n : sizes) {
      auto& f = all[n];
      const std::string at = " at " + std::to_string(n);
      auto m = [&](const char* id, std::vector<double> Figures::*what) {
        return median(f[id].*what);
      };
      for (const char* ours : {"box", "lazy"}) {
        const std::string name = nameOf(ours);
        ratio(name + " put speed / LMDB NOSYNC" + at,
              m("lmdb", &Figures::put) / m(ours, &Figures::put), ">=", 1.0);
        ratio(name + " batched put speed / SQLite" + at,
              m("sqlite", &Figures::batch) / m(ours, &Figures::batch), ">=", 1.0);
        ratio(name + " batched put speed / LMDB NOSYNC" + at,
              m("lmdb", &Figures::batch) / m(ours, &Figures::batch), ">=", 0.5);
      }
      ratio("box resident bytes per record / record size" + at,
            m("box", &Figures::resident) / static_cast<double>(kValueBytes), "<=", 1.5);
      if (n >= 100'000)
        ratio("lazy reopen time / LMDB open and scan" + at,
              m("lazy", &Figures::reopen) / m("lmdb", &Figures::reopen), "<=", 2.0);
      ratio("lazy box memory per key in bytes" + at, m("lazy", &Figures::resident), "<=", 100.0);
    }
    if (all.count(100'000) && all.count(1'000'000))
      for (const char* ours : {"box", "lazy"})
        ratio(nameOf(ours) + " reopen time at 1000000 / at 100000",
              median(all[1'000'000][ours].reopen) / median(all[100'000][ours].reopen), "<=", 12.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    rc = 1;
  }
  std::filesystem::remove_all(parent);
  return rc;
}
