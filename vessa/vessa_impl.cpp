/*
 * Keeps a registry of open boxes for each thread's root, keyed by lower-cased name, and runs
 * opens, lookups, deletions and shutdown against it. An open checks the name, returns a matching
 * box that is already open, or else gets a backend from the manager, has the factory wrap it in a
 * box and registers the box once it has initialised. Boxes leave the registry through
 * unregisterBox. init comes first, since it sets the directory the files live in, and it logs a
 * warning when the calling thread's name is not an expected one.
 */
#include "vessa/vessa_impl.h"

#include <locale.h>
#include <pthread.h>
#include <unistd.h>
#include <wctype.h>

#include <exception>

#include "vessa/logger.h"
#include "vessa/vessa_list.h"

#ifdef VESSA_DEV_BUILD
#include "vessa/inspector.h"
#endif

namespace vessa {

std::atomic<bool> VessaImpl::unsafeWorkerWarning{true};

namespace {

// Empty until first asked for, which keeps "not looked up yet" apart from a thread whose name is
// the empty string.
thread_local std::optional<std::string> tWorkerName;

// The worker's name as the warning shows it, and the warning built for it.
struct UnsafeWorkerText {
  std::string forName;
  std::string text;
};
thread_local std::optional<UnsafeWorkerText> tWarning;

// The text is rebuilt only when the name changes. The returned reference is good until this thread
// asks with another name.
const std::string& unsafeWorkerWarningText(const std::string& workerName) {
  if (!tWarning || tWarning->forName != workerName) {
    const std::string sign = "\xE2\x9A\xA0\xEF\xB8\x8F";  // warning sign, emoji form
    const std::string lines[] = {
        sign + " WARNING: VESSA MULTI-ISOLATE RISK DETECTED " + sign,
        "",
        "Accessing Vessa from an unsafe isolate (current isolate: \"" + workerName + "\")",
        "This can lead to DATA CORRUPTION as Vessa boxes are not designed for concurrent",
        "access across isolates. Each isolate would maintain its own box cache,",
        "potentially causing data inconsistency and corruption.",
        "",
        "RECOMMENDED ACTIONS:",
        "- Use IsolatedVessa instead",
        "",
    };
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    tWarning = UnsafeWorkerText{workerName, std::move(text)};
  }
  return tWarning->text;
}

// The locale whose case mapping covers all of Unicode; null when the system has none.
locale_t utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// A raw NUL would cut the error message short for whoever reads it as a C string.
std::string printable(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

}  // namespace

VessaImpl::VessaImpl() {
#ifdef VESSA_DEV_BUILD
  // The inspector's state must outlive a root that is itself a per-thread object.
  VessaConnect::touch();
#endif
  registerDefaultAdapters(*this);
}

// An exception leaving a destructor would end the process, so errors from close stop here.
VessaImpl::~VessaImpl() {
  try {
    close();
  } catch (...) {
  }
}

// A second call replaces the directory and the manager but leaves boxes that are already open in
// the registry.
void VessaImpl::init(std::string path, std::unique_ptr<BackendManager> manager) {
  warnIfUnsafeWorker();
  homeDirectory_ = std::move(path);
  backendManager_ = manager ? std::move(manager) : BackendManager::select();
}

void VessaImpl::warnIfUnsafeWorker() const {
  if (!unsafeWorkerWarning.load()) return;
  std::string name = workerDebugName();
  if (name == "main" || name == "_vessa_isolate" || name.starts_with("test_suite")) return;
  Logger::log(unsafeWorkerWarningText(name));
}

std::string VessaImpl::workerDebugName() {
  if (!tWorkerName) {
    // On Linux the main thread's id equals the process id. The answer is cached, so a thread
    // renamed later by other means keeps its first name here.
    if (gettid() == getpid()) {
      tWorkerName = "main";
    } else {
      char buf[64] = {};
      tWorkerName = pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 ? buf : "";
    }
  }
  return *tWorkerName;
}

void VessaImpl::setWorkerDebugName(const std::string& name) {
  tWorkerName = name;
  // The system keeps 15 bytes of a thread name; ours above keeps the whole name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string VessaImpl::lowerCaseName(const std::string& name) {
  locale_t loc = utf8Locale();
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    uint32_t cp;
    size_t start = i;
    if (!decodeUtf8(name, i, cp)) {
      // Malformed bytes are kept as they are; only ASCII letters among them are lowered.
      char c = name[start];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      // Decoding resumes one byte after the failed start, wherever the decoder left `i`, so the
      // loop moves on and a valid character after a stray byte is still lowered.
      i = start + 1;
      continue;
    }
    if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp);
    } else {
      // Without a UTF-8 locale the character stays as it is, because towlower_l must not be given
      // a null locale.
      appendUtf8(out, loc ? static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp);
    }
  }
  return out;
}

void VessaImpl::checkBoxName(const std::string& name) {
  if (name.empty()) throw VessaError("Box names must not be empty.");
  // ".." is refused anywhere in the name, so "a..b" fails too, while single dots pass.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
      name.find("..") != std::string::npos)
    throw VessaError("Invalid box name \"" + printable(name) +
                     "\": box names must not contain \"/\", NUL or \"..\".");
  // The limit counts bytes, not characters: 248 bytes plus the 7 of ".vessac" make 255.
  if (name.size() > kMaxBoxNameBytes)
    throw VessaError("The box name \"" + name + "\" is too long: box names have at most " +
                     std::to_string(kMaxBoxNameBytes) + " bytes.");
}

BackendManager& VessaImpl::manager() {
  if (backendManager_) return *backendManager_;
  // Only reached before `init`, where opens fail for want of a directory.
  static std::unique_ptr<BackendManager> defaultBackendManager = BackendManager::select();
  return *defaultBackendManager;
}

std::shared_ptr<BoxBaseImpl> VessaImpl::openBoxInternal(const std::string& name, bool lazy,
                                                        BoxBaseImpl::ElementType elementType,
                                                        CompactionStrategy strategy,
                                                        FrameCipherPtr cipher, BoxFactory factory) {
  std::string n = lowerCaseName(name);
  // Checked after lower-casing, since that form names the files and its length can differ: the
  // three-byte Kelvin sign can become a one-byte "k".
  checkBoxName(n);
  if (openBoxes_.count(n)) {
    // Throws when the kind or element type differs. The strategy passed by this caller is dropped;
    // the open box keeps its own.
    std::shared_ptr<BoxBaseImpl> box = getBoxInternal(n, lazy, elementType);
    const FrameCipher* current = box->frameCipher();
    // Handing out a plain box to a caller that asked for a sealed one would store its
    // secrets in the clear.
    if (cipher && !(current && current->sameKey(*cipher)))
      throw VessaError("The box \"" + n + "\" is already open " +
                       (current ? "sealed with another store key." : "without sealing."));
    return box;
  }
  if (pendingOpens_.count(n))
    throw VessaError("The box \"" + n + "\" cannot be opened while it is being opened.");
  // Marked before any file work, so that a callback during the open meets the check above.
  pendingOpens_.insert(n);
  // Declared outside the try block so that the handler can close a box whose initialize failed.
  std::shared_ptr<BoxBaseImpl> box;
  try {
    std::unique_ptr<StorageBackend> backend = manager().open(n, homeDirectory_);
    // Must come before the factory call, which takes the backend away, and so before initialize
    // runs with it.
    if (cipher) backend->useFrameCipher(std::move(cipher), n);
    box = factory(*this, n, std::move(strategy), std::move(backend), std::move(elementType));
    box->initialize();
    // Registered only after initialize has returned, so lookups do not find a box that failed to
    // load.
    openBoxes_[n] = box;
    pendingOpens_.erase(n);
  } catch (...) {
    pendingOpens_.erase(n);
    // Releases the half-made box's files and lock; the open's own error is what counts.
    if (box) {
      try {
        box->close();
      } catch (...) {
      }
    }
    // Rethrows the open's error, as the inner handler has already finished with any error from
    // close.
    throw;
  }
#ifdef VESSA_DEV_BUILD
  VessaConnect::registerBox(box);
#endif
  return box;
}

std::shared_ptr<BoxBaseImpl> VessaImpl::getBoxInternal(
    const std::string& name, bool lazy, const BoxBaseImpl::ElementType& elementType) const {
  std::string n = lowerCaseName(name);
  auto it = openBoxes_.find(n);
  if (it == openBoxes_.end())
    throw VessaError("Box not found. Did you forget to call Vessa.openBox()?");
  const auto& box = it->second;
  // The header's templates cast the result without a check, so a box of the wrong kind or element
  // type has to be stopped here.
  if (box->lazy() == lazy && box->elementType() == elementType.type) return box;
  throw VessaError("The box \"" + n + "\" is already open and of type " +
                   (box->lazy() ? "LazyBox" : "Box") + "<" + box->elementTypeName() + ">.");
}

bool VessaImpl::isBoxOpen(const std::string& name) const {
  return openBoxes_.count(lowerCaseName(name)) != 0;
}

void VessaImpl::deleteBoxFromDisk(const std::string& name) {
  std::string n = lowerCaseName(name);
  checkBoxName(n);
  if (auto it = openBoxes_.find(n); it != openBoxes_.end()) {
    std::shared_ptr<BoxBaseImpl> box = it->second;  // it unregisters itself
    // The local pointer keeps the box alive during this call, although unregistering drops the
    // registry's share.
    box->deleteFromDisk();
    return;
  }
  manager().deleteBox(n, homeDirectory_);
}

std::optional<std::string> VessaImpl::moveBoxAside(const std::string& name,
                                                   const std::string& suffix) {
  std::string n = lowerCaseName(name);
  checkBoxName(n);
  if (openBoxes_.count(n))
    throw VessaError("Box \"" + n + "\" is open and cannot be moved aside.");
  return manager().moveBoxAside(n, homeDirectory_, suffix);
}

void VessaImpl::close() {
  // Works on a copy, because a closing box may erase itself from openBoxes_ and upset a loop over
  // the map.
  std::vector<std::shared_ptr<BoxBaseImpl>> boxes;
  for (const auto& [name, box] : openBoxes_) boxes.push_back(box);
  std::exception_ptr firstError;
  for (const auto& box : boxes) {
    try {
      box->close();
    } catch (...) {
      // Later boxes are still closed after a failure, and only the first error is passed on at the
      // end.
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

void VessaImpl::unregisterBox(const std::string& name) {
  std::string n = lowerCaseName(name);
  // Erasing an absent name does nothing, so this can be called for a box that was never registered
  // or is already gone. It does not close the box.
  pendingOpens_.erase(n);
  openBoxes_.erase(n);
}

// Answers null for a name that is not open, and leaves kind and element type for the caller to
// check.
std::shared_ptr<BoxBaseImpl> VessaImpl::getBoxWithoutCheckInternal(const std::string& name) const {
  auto it = openBoxes_.find(lowerCaseName(name));
  return it == openBoxes_.end() ? nullptr : it->second;
}

ObjectPtr VessaImpl::makeVessaList(std::string boxName, std::vector<Key> keys) const {
  // The list receives this root as a plain pointer, so it must not reach for the root once that is
  // gone.
  return std::make_shared<VessaListImpl>(std::move(boxName), std::move(keys), this);
}

VessaImpl& Vessa() {
  // Destroyed when its thread ends, which closes the boxes that thread still has open.
  static thread_local VessaImpl root;
  return root;
}

}  // namespace vessa
