// "ZAQ Benchmark": measures the cipher providers in the background worker's crypto pool. The user
// picks the providers, the mode, the payload sizes, the iterations and (for router runs) the
// combos; one request goes to the worker, and the result is shown as a summary, the skipped
// ciphers, the efficiency scores and the raw text report. The result can be copied as JSON or as
// text and exported as a JSON file in the temporary folder, offered through the share sheet.
//
// The page waits for the worker without a limit of its own (the crypto pool limits the job). A
// page closed during a run shows nothing later; the run itself goes on. Nothing is stored.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/async/task_scope.h"
#include "core/crypto/provider_benchmark_config.h"
#include "core/crypto/provider_benchmark_result.h"
#include "vessa/value.h"

class Clock;
class KitButton;
class QAbstractButton;
class QToolButton;
class QVBoxLayout;

enum class ProviderSelection { softwareOnly, wolfsslOnly, both };
enum class BenchmarkMode { singleCipher, router, full };

struct CryptoBenchmarkPageOptions {
  // Sends the request's map form to the worker; the result's JSON text, or none when the worker
  // reported a failure. Default: `ProcMain::runBenchmark` of the application state.
  std::function<QCoro::Task<std::optional<std::string>>(vessa::Map config)> runBenchmark;
  Clock* clock = nullptr;  // null: the system clock
  // Now, in microseconds since the epoch (the export's file name). Default: the system's.
  std::function<int64_t()> nowMicros;
  // Where exports go. Empty: the system's temporary folder.
  QString tempDir;
};

class CryptoBenchmarkPage final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSnackLength{4000};
  static constexpr int kReferencePayloadSize = 1024;
  static const inline QString kNoResultsText = QStringLiteral(
      "Benchmark returned no results. Check that the background service is running.");

  explicit CryptoBenchmarkPage(CryptoBenchmarkPageOptions options = {}, QWidget* parent = nullptr);
  ~CryptoBenchmarkPage() override;

  // The request of the current choices.
  ZaqBenchmarkConfig buildConfig() const;
  // Runs one benchmark with the current choices (nothing while one runs).
  QCoro::Task<void> runBenchmark();
  void copyJson();
  void copyRawText();
  // Writes the result's JSON to the temporary folder and offers it through the share sheet.
  void exportJson();
  void clear();
  // Opens "Benchmark Output Guide".
  void showGuide();

  // "zaq_benchmark_" + the local time of `micros` in ISO form with ":" and "." turned into "-"
  // + ".json".
  static QString exportFileName(int64_t micros);
  // The result's JSON indented by two spaces.
  static QString prettyJson(const ZaqBenchmarkResult& result);
  // "64B" below 1024, else the whole KiB + "KB".
  static QString payloadLabel(int bytes);

  // State.
  ProviderSelection provider() const { return provider_; }
  BenchmarkMode mode() const { return mode_; }
  const std::set<int>& payloadSizes() const { return payloadSizes_; }
  int iterations() const { return iterations_; }
  const std::set<int>& combos() const { return combos_; }
  bool running() const { return running_; }
  const std::optional<ZaqBenchmarkResult>& result() const { return result_; }
  const std::optional<QString>& error() const { return error_; }
  // The last exported file (empty before the first export).
  const QString& lastExport() const { return lastExport_; }

  // The controls, for tests and the page tour.
  QAbstractButton* providerButton(ProviderSelection p) const { return providerButtons_.at(p); }
  QAbstractButton* modeButton(BenchmarkMode m) const { return modeButtons_.at(m); }
  QAbstractButton* payloadChip(int bytes) const { return payloadChips_.at(bytes); }
  QAbstractButton* iterationsButton(int n) const { return iterationButtons_.at(n); }
  QAbstractButton* comboChip(int combo) const { return comboChips_.at(combo); }
  QWidget* comboSection() const { return comboSection_; }
  KitButton* runButton() const { return run_; }
  KitButton* clearButton() const { return clear_; }
  QToolButton* copyJsonButton() const { return copyJson_; }
  QToolButton* exportButton() const { return export_; }
  // The cards below the controls (running, error, result).
  QWidget* outputArea() const { return output_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void setProvider(ProviderSelection p);
  void setMode(BenchmarkMode m);
  void toggle(std::set<int>& values, int value);
  void syncControls();
  void renderOutput();
  QWidget* buildResultCards(const ZaqBenchmarkResult& result);
  void snack(const QString& text);
  Clock& clock() const;

  CryptoBenchmarkPageOptions options_;
  ProviderSelection provider_ = ProviderSelection::both;
  BenchmarkMode mode_ = BenchmarkMode::singleCipher;
  std::set<int> payloadSizes_{64, 1024, 16384, 65536};
  int iterations_ = 100;
  std::set<int> combos_{5, 8, 9};
  bool running_ = false;
  std::optional<ZaqBenchmarkResult> result_;
  std::optional<QString> error_;
  QString lastExport_;

  std::map<ProviderSelection, QAbstractButton*> providerButtons_;
  std::map<BenchmarkMode, QAbstractButton*> modeButtons_;
  std::map<int, QAbstractButton*> payloadChips_;
  std::map<int, QAbstractButton*> iterationButtons_;
  std::map<int, QAbstractButton*> comboChips_;
  QWidget* config_ = nullptr;
  QWidget* comboSection_ = nullptr;
  KitButton* run_ = nullptr;
  KitButton* clear_ = nullptr;
  QToolButton* copyJson_ = nullptr;
  QToolButton* export_ = nullptr;
  QVBoxLayout* outputColumn_ = nullptr;
  QWidget* output_ = nullptr;
  TaskScope scope_{"CryptoBenchmarkPage"};
};
