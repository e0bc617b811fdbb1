// Cost of attachment work, every baseline measured in this run:
// 1. the software thumbnail job on a 12-megapixel JPEG against decoding that JPEG alone;
// 2. encrypting a 50 MiB attachment through the crypto pool against encrypting it directly
//    on this thread with the same cipher chain (MB/s each).
// Ends with one `ratio` line per target.
#include <sodium.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QRandomGenerator>
#include <QtGui/QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_operation.h"
#include "core/crypto/crypto_worker.h"
#include "core/crypto/crypto_worker_pool.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/attachments/proc_bg_attachments.h"
#include "core/proc/attachments/software_image_codec.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/zaq_key_schedule.h"
#include "zaq_cryptography/zaq_crypto.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kChannel = "9d0c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f";
constexpr int kRepeats = 3;
constexpr size_t kAttachmentBytes = 50u * 1024 * 1024;

// Best of a few runs, in seconds.
double bestSeconds(const std::function<void()>& fn) {
  // Starts above any real duration, so the first run always replaces it. The minimum is kept
  // because other load on the machine can only lengthen a run.
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// A photo-like 4000x3000 picture: smooth gradients with a little grain.
QByteArray twelveMegapixelJpeg() {
  QImage image(4000, 3000, QImage::Format_RGB32);
  // A fixed seed gives the same grain, and so the same pixels to encode, on every run.
  QRandomGenerator rng(11);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grain = int(rng.bounded(16));
      // The mask wraps instead of clamping: at x = 3999 red is 254, and a grain of 15 makes 269,
      // stored as 13. Bright edges therefore carry scattered dark specks.
      line[x] = qRgb((x * 255 / 4000 + grain) & 255, (y * 255 / 3000 + grain) & 255,
                     ((x + y) / 28 + grain) & 255);
    }
  }
  return SoftwareImageCodec::encodeJpeg(image, 90);
}

// The coroutine holds references, not copies, so the arguments must outlive the task; the caller
// blocks on it in the same expression. A failed result becomes an exception, which waitFor
// rethrows.
QCoro::Task<void> poolEncrypt(CryptoIsolateManager& manager, const vessa::Bytes& plain,
                              const std::vector<int>& ciphers, const vessa::Map& params) {
  const CryptoResult r = co_await manager.encrypt(plain, kChannel, ciphers, false, 0, params, 0);
  if (!r.isSuccess()) throw std::runtime_error(r.errorText().value_or("encrypt failed"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return 1;
  ZaqCrypto::init();
  CryptoIsolateManager manager;
  // Awaited before any timing, so this setup stays out of the pool figure.
  QCoro::waitFor(manager.initialize());

  // 1. Thumbnail.
  const QByteArray jpeg = twelveMegapixelJpeg();
  // Built once outside the timed lambda, so copying the JPEG into it is not charged to the
  // thumbnail job.
  vessa::Map input{{"bytes", vessa::Bytes(jpeg.begin(), jpeg.end())},
                   {"maxDim", 512},
                   {"maxSize", 131072},
                   {"quality", 85},
                   {"minQuality", 65}};
  const double decode = bestSeconds([&] {
    if (!SoftwareImageCodec::decode(jpeg)) throw std::runtime_error("decode failed");
  });
  const double thumb = bestSeconds([&] {
    const vessa::Map out = ProcBgAttachments::thumbnailWorker(input);
    if (!out.find(vessa::Value("thumbBytes"))) throw std::runtime_error("no thumbnail");
  });
  std::printf("12MP JPEG (%lld bytes): decode %.1f ms, thumbnail job %.1f ms\n",
              static_cast<long long>(jpeg.size()), decode * 1e3, thumb * 1e3);

  // 2. Encrypt 50 MiB.
  const auto zaq = ZAQData::blank();
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(zaq.get());
  // Computed once and passed to both encrypt paths, so they do the same cipher work and neither
  // time includes deriving these parameters.
  const vessa::Map params =
      ZaqKeySchedule::buildMessageParams(profile.params(), zaq.get(), kChannel, false).params;
  const std::vector<int> ciphers = profile.cipherSequence();
  vessa::Bytes plain(kAttachmentBytes);
  randombytes_buf(plain.data(), plain.size());
  const double direct = bestSeconds([&] {
    const CryptoResult r = CryptoWorker::runCipherJob(
        CryptoOperation::encrypt(plain, kChannel, ciphers, false, 0, params));
    if (!r.isSuccess()) throw std::runtime_error(r.errorText().value_or("encrypt failed"));
  });
  // Each run covers the hand-over to the manager and the event loop's wait for the reply, as well
  // as the encryption.
  const double pooled =
      bestSeconds([&] { QCoro::waitFor(poolEncrypt(manager, plain, ciphers, params)); });
  // Decimal megabytes: 52,428,800 bytes count as 52.43, so a run of 0.1 s prints as 524.3 MB/s.
  const double mb = double(kAttachmentBytes) / 1e6;
  std::printf("50 MiB encrypt: direct %.1f MB/s, through the pool %.1f MB/s\n", mb / direct,
              mb / pooled);

  std::printf("ratio thumbnail job / decode alone, 12MP JPEG: %.2f (target <= 2)\n",
              thumb / decode);
  // Throughput is the inverse of time, so pool over direct becomes direct seconds over pooled
  // seconds: 0.08 s against 0.10 s gives 0.80.
  std::printf("ratio pool / direct encrypt throughput, 50 MiB: %.2f (target >= 0.8)\n",
              direct / pooled);
  // Targets are only printed; a missed one does not change the exit code.
  return 0;
}
