// "Crypto Self-Test": runs the native cipher library's built-in self test on the UI thread and
// shows, per algorithm, whether it passed. The run starts when the page is first shown and again
// on "Re-run"; it starts after the running state has been drawn (a zero-delay timer on the
// page's Clock).
//
// The library is initialised once per thread and a second `ZaqCrypto::init` on a thread throws,
// so "library ready" is whether this thread has it: a page initialises only when the thread has
// not, and a thread whose initialisation failed keeps reporting that failure.
//
// The self-test vectors come from the standards and the AEAD outputs include their tag, so a
// failed row is a real failure: it is shown as one, with nothing that explains it away.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "zaq_cryptography/zaq_self_test_result.h"

class Clock;
class QToolButton;
class QVBoxLayout;
class TimerHandle;

// The library calls the page makes; tests script them.
struct CryptoSelfTestRunner {
  std::function<bool()> isReady;               // the library is initialised on this thread
  std::function<void()> init;                  // initialises it; throws on failure
  std::function<ZaqSelfTestResult()> runTest;  // throws on failure
  // The real library. A failed initialisation is remembered per thread and thrown again.
  static CryptoSelfTestRunner native();
};

class CryptoSelfTestPage final : public QWidget {
  Q_OBJECT

 public:
  // `clock`: null takes the system clock.
  explicit CryptoSelfTestPage(CryptoSelfTestRunner runner = CryptoSelfTestRunner::native(),
                              Clock* clock = nullptr, QWidget* parent = nullptr);
  ~CryptoSelfTestPage() override;

  // Sets running, draws, and runs the test from a zero-delay timer.
  void runSelfTest();

  bool running() const { return running_; }
  bool libraryReady() const { return libraryReady_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<ZaqSelfTestResult>& result() const { return result_; }
  QToolButton* rerunButton() const { return rerun_; }
  QWidget* body() const { return body_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void runNow();
  void render();
  QWidget* buildResult(const ZaqSelfTestResult& result);

  CryptoSelfTestRunner runner_;
  Clock* clock_;
  std::unique_ptr<TimerHandle> pending_;
  bool started_ = false;
  bool running_ = false;
  bool libraryReady_ = false;
  std::optional<QString> error_;
  std::optional<ZaqSelfTestResult> result_;
  QToolButton* rerun_;
  QVBoxLayout* column_;
  QWidget* body_ = nullptr;
};
