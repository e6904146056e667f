// nimbrel._nimbrel: the public library for Python, and the batch pieces that
// nimbrel.dask shares with the command line (collecting a tree's files with
// its extension rules and clash refusals, writing results atomically), so a
// tree de-identified on a cluster is the tree that `nimbrel -o` writes.
//
// Every call that touches message bytes or files runs with the GIL released;
// nothing here throws past the binding except Python exceptions.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/atomicwrite.h"
#include "cli/collect.h"
#include "cli/dirs.h"
#include "cli/files.h"
#include "cli/options.h"
#include "cli/runreport.h"
#include "cli/workers.h"
#include "hl7/syntax.h"
#include "nimbrel/nimbrel.hpp"
#include "programs/saltfile.h"

namespace py = pybind11;

namespace {

// The exception classes, made at import and alive as long as the interpreter.
struct errorClasses {
  PyObject* base = nullptr;
  PyObject* noMessage = nullptr;
  PyObject* salt = nullptr;
  PyObject* memory = nullptr;
  PyObject* file = nullptr;
  PyObject* rules = nullptr;
};
errorClasses errors;

// The one place that tells which class an error of the library raises.
PyObject* classOf(nimbrel::errorKind kind) {
  switch (kind) {
    case nimbrel::errorKind::noMessage:
      return errors.noMessage;
    case nimbrel::errorKind::noSalt:
      return errors.salt;
    case nimbrel::errorKind::outOfMemory:
      return errors.memory;
    case nimbrel::errorKind::badRules:
      return errors.rules;
    case nimbrel::errorKind::none:
    case nimbrel::errorKind::internal:
      break;
  }
  return errors.base;
}

// A text for people from bytes that may hold a path that is not UTF-8: such
// bytes show as \xe9 escapes rather than failing the error that names them.
py::str readable(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// A path as os.fsdecode gives it, so the caller can open it again.
py::str pathOf(std::string_view path) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

[[noreturn]] void raise(PyObject* cls, std::string_view text) {
  PyErr_SetObject(cls, readable(text).ptr());
  throw py::error_already_set();
}

// The errno whose platform text ends `text` ("open: No such file or
// directory"), as every failed system call's text is worded; 0 if none does.
int errnoOf(std::string_view text) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v(256);
    for (int e = 1; e < 256; ++e) v[e] = std::strerror(e);
    return v;
  }();
  for (int e = 1; e < 256; ++e) {
    const std::string& n = names[e];
    if (text.size() < n.size() + 2 || !text.ends_with(n)) continue;
    if (text.substr(text.size() - n.size() - 2, 2) == ": ") return e;
  }
  return 0;
}

// Raises FileError with `text`, and errno, strerror and filename set as
// OSError's are, from the system call's text `why` about `path`.
[[noreturn]] void raiseFileError(std::string_view text, std::string_view path, std::string_view why) {
  const int e = errnoOf(why);
  py::object err = py::reinterpret_borrow<py::object>(errors.file)(readable(text));
  if (e != 0) {
    err.attr("errno") = e;
    err.attr("strerror") = std::strerror(e);
  }
  err.attr("filename") = pathOf(path);
  PyErr_SetObject(errors.file, err.ptr());
  throw py::error_already_set();
}

// A failed status's text as a Python caller reads it: the library names its
// own settings field for an empty salt, which means nothing here.
std::string textOf(const nimbrel::status& s) {
  return s.kind == nimbrel::errorKind::noSalt ? "no salt: the salt is empty" : s.text;
}

// Raises the class of a failed status's kind with its text, after `prefix`.
void raiseUnlessOk(const nimbrel::status& s, const std::string& prefix = {}) {
  if (!s.ok()) raise(classOf(s.kind), prefix + textOf(s));
}

// The status of a call whose sink ran out of memory though the library did not.
nimbrel::status afterSink(nimbrel::status s, bool sinkFailed) {
  if (s.ok() && sinkFailed) s = {nimbrel::errorKind::outOfMemory, "out of memory"};
  return s;
}

// A C-contiguous byte view of any object with the buffer protocol, held (and
// so kept from being resized or closed) until the view goes.
class bufferView {
 public:
  explicit bufferView(py::handle obj) {
    if (PyObject_GetBuffer(obj.ptr(), &v_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~bufferView() { PyBuffer_Release(&v_); }
  bufferView(const bufferView&) = delete;
  bufferView& operator=(const bufferView&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(v_.buf), static_cast<std::size_t>(v_.len)}; }

 private:
  Py_buffer v_{};
};

// Collects output straight into a bytes object sized for the usual growth, so a
// call costs no copy of its result; what does not fit goes to a spill string.
// Written to without the GIL: nobody else sees the object yet.
class bytesSink final : public nimbrel::sink {
 public:
  explicit bytesSink(std::size_t inputSize) {
    const std::size_t cap = inputSize + inputSize / 16 + 64;
    PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
    if (b == nullptr) throw py::error_already_set();
    obj_ = py::reinterpret_steal<py::object>(b);
    data_ = PyBytes_AS_STRING(b);
    cap_ = cap;
  }

  void write(std::string_view bytes) override {
    if (spill_.empty() && bytes.size() <= cap_ - size_) {
      std::memcpy(data_ + size_, bytes.data(), bytes.size());
      size_ += bytes.size();
      return;
    }
    try {
      spill_.append(bytes);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }

  bool failed() const { return failed_; }

  // The collected bytes; needs the GIL.
  py::bytes take() {
    if (spill_.empty()) {
      PyObject* b = obj_.release().ptr();
      if (_PyBytes_Resize(&b, static_cast<Py_ssize_t>(size_)) != 0) throw py::error_already_set();
      return py::reinterpret_steal<py::bytes>(b);
    }
    PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size_ + spill_.size()));
    if (b == nullptr) throw py::error_already_set();
    std::memcpy(PyBytes_AS_STRING(b), data_, size_);
    std::memcpy(PyBytes_AS_STRING(b) + size_, spill_.data(), spill_.size());
    return py::reinterpret_steal<py::bytes>(b);
  }

 private:
  py::object obj_;
  char* data_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t size_ = 0;
  std::string spill_;
  bool failed_ = false;
};

// Appends to a string; running out of memory is recorded rather than thrown,
// since a sink must not throw.
class stringSink final : public nimbrel::sink {
 public:
  explicit stringSink(std::string& s) : s_(s) {}
  void write(std::string_view bytes) override {
    try {
      s_.append(bytes);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  bool failed() const { return failed_; }

 private:
  std::string& s_;
  bool failed_ = false;
};

std::string typeName(const py::handle& obj) { return py::str(py::type::of(obj).attr("__name__")); }

// The salt's bytes: a str as UTF-8, anything with the buffer protocol (bytes,
// bytearray, memoryview) as it is.
std::string saltOf(const py::handle& salt) {
  if (py::isinstance<py::str>(salt)) return salt.cast<std::string>();
  if (PyObject_CheckBuffer(salt.ptr()) != 0) return std::string(bufferView(salt).bytes());
  throw py::type_error("salt must be str or bytes, not " + typeName(salt));
}

// The settings a Python caller chooses, as the command line's flags.
struct pySettings {
  bool providers = false;
  bool keepAcc = false;
  bool allFields = false;
  std::string profile;
  std::string rules;
  std::string rulesName = "rules";
};

// The keyword options of Deidentifier, a row each: its name and its member, a
// flag or a text. The constructor, the properties and the repr walk this table.
struct optionRow {
  const char* name;
  bool pySettings::*flag = nullptr;
  std::string pySettings::*text = nullptr;
  bool shown = true;  // a property and part of the repr (the rules text is not: it may be long)
};
const optionRow kOptions[] = {
    {.name = "providers", .flag = &pySettings::providers},
    {.name = "keep_acc", .flag = &pySettings::keepAcc},
    {.name = "all_fields", .flag = &pySettings::allFields},
    {.name = "profile", .text = &pySettings::profile},
    {.name = "rules", .text = &pySettings::rules, .shown = false},
    {.name = "rules_name", .text = &pySettings::rulesName},
};

// The settings of the keywords `kw`. Arguments are converted here, never by
// pybind11's overload matching: its TypeError for a wrong argument shows the
// repr of every argument of the call, which would put the salt in the error.
pySettings settingsOf(const py::kwargs& kw) {
  pySettings s;
  for (const auto& [key, v] : kw) {
    const std::string name = py::str(key);
    const optionRow* o = std::find_if(std::begin(kOptions), std::end(kOptions),
                                      [&](const optionRow& row) { return name == row.name; });
    if (o == std::end(kOptions)) throw py::type_error("Deidentifier has no option " + name);
    if (o->flag != nullptr) {
      if (!PyBool_Check(v.ptr()) && !PyLong_Check(v.ptr())) {
        throw py::type_error(name + " must be True or False, not " + typeName(v));
      }
      s.*o->flag = PyObject_IsTrue(v.ptr()) == 1;
    } else {
      if (!py::isinstance<py::str>(v)) throw py::type_error(name + " must be str, not " + typeName(v));
      s.*o->text = v.cast<std::string>();
    }
  }
  return s;
}

// An option's value as the repr and its property show it.
py::object valueOf(const pySettings& s, const optionRow& o) {
  if (o.flag != nullptr) return py::bool_(s.*o.flag);
  return py::str(s.*o.text);
}

// The library's counts, with the de-identifier whose rules its JSON shows (the
// first that filled it). Shared by the Python object and the streams feeding it.
class pyReport {
 public:
  nimbrel::report& counts() { return r_; }

  void filledBy(const nimbrel::deidentifier& d) {
    const std::lock_guard lock(m_);
    if (!d_) d_ = d;
  }

  void merge(pyReport& other) {
    if (&other == this) throw py::value_error("a report cannot be merged into itself");
    r_.merge(other.r_);
    std::optional<nimbrel::deidentifier> d;
    {
      const std::lock_guard lock(other.m_);
      d = other.d_;
    }
    if (d) filledBy(*d);
  }

  std::string json(const nimbrel::deidentifier* d) const {
    std::optional<nimbrel::deidentifier> by;
    {
      const std::lock_guard lock(m_);
      by = d != nullptr ? std::optional(*d) : d_;
    }
    if (!by) raise(errors.base, "the report has no rules to show yet: fill it first, or pass the Deidentifier");
    return r_.json(*by);
  }

  py::dict totals() const {
    const nimbrel::report::totals t = r_.sum();
    py::dict out;
    out["messages"] = t.messages;
    out["segments"] = t.segments;
    out["bytes_in"] = t.bytesIn;
    out["bytes_out"] = t.bytesOut;
    out["text_scanned"] = t.textScanned;
    out["text_replaced"] = t.textReplaced;
    out["all_fields_replaced"] = t.allFieldsReplaced;
    return out;
  }

 private:
  nimbrel::report r_;
  mutable std::mutex m_;  // guards d_
  std::optional<nimbrel::deidentifier> d_;
};

// A `report=` argument: None or a nimbrel.Report.
std::shared_ptr<pyReport> reportOf(const py::handle& obj) {
  if (obj.is_none()) return nullptr;
  if (!py::isinstance<pyReport>(obj)) {
    throw py::type_error("report must be a nimbrel.Report or None, not " + typeName(obj));
  }
  return obj.cast<std::shared_ptr<pyReport>>();
}

class pyDeidentifier {
 public:
  pyDeidentifier(const py::handle& salt, pySettings s)
      : d_(nimbrel::settings{.salt = saltOf(salt), .providers = s.providers, .keepAcc = s.keepAcc,
                             .allFields = s.allFields, .profile = s.profile, .rules = s.rules,
                             .rulesName = s.rulesName}),
        s_(std::move(s)) {
    // Refused settings (bad rules, an empty salt) raise here, with the
    // library's own text, before any work is handed to this object.
    raiseUnlessOk(d_.check());
  }

  py::bytes process(const py::handle& data, pyReport* r) const {
    const bufferView in(data);
    bytesSink out(in.bytes().size());
    nimbrel::status done;
    {
      py::gil_scoped_release unlocked;
      done = r == nullptr ? d_.process(in.bytes(), out) : d_.process(in.bytes(), out, r->counts());
    }
    if (r != nullptr) r->filledBy(d_);
    raiseUnlessOk(afterSink(std::move(done), out.failed()));
    return out.take();
  }

  // Every buffer of `buffers` de-identified in one call that releases the GIL
  // once: for many small messages, where a hand-off of the GIL per message
  // costs more than the work. Stops at the first that fails, raising its
  // error with its position.
  py::list processMany(const py::handle& buffers, pyReport* r) const {
    std::vector<std::unique_ptr<bufferView>> in;
    std::vector<std::unique_ptr<bytesSink>> out;
    for (const py::handle item : py::iter(buffers)) {
      in.push_back(std::make_unique<bufferView>(item));
      out.push_back(std::make_unique<bytesSink>(in.back()->bytes().size()));
    }
    nimbrel::status done;
    std::size_t k = 0;
    {
      py::gil_scoped_release unlocked;
      for (; k < in.size() && done.ok(); ++k) {
        const std::string_view bytes = in[k]->bytes();
        done = afterSink(r == nullptr ? d_.process(bytes, *out[k]) : d_.process(bytes, *out[k], r->counts()),
                         out[k]->failed());
      }
    }
    if (r != nullptr) r->filledBy(d_);
    raiseUnlessOk(done, "element " + std::to_string(k - 1) + ": ");
    py::list results;
    for (const std::unique_ptr<bytesSink>& o : out) results.append(o->take());
    return results;
  }

  // `src` and `dst` are paths as the system takes them (os.fsencode).
  void processFile(const std::string& src, const std::string& dst) const {
    if (src.empty()) raiseFileError("the source path is empty", src, "");
    if (dst.empty()) raiseFileError(src + ": the destination path is empty", dst, "");
    std::string readErr, writeErr;
    nimbrel::status done;
    {
      py::gil_scoped_release unlocked;
      nimbrel::cli::inputBuffer in;
      struct stat st;
      readErr = in.read(src, st);
      if (readErr.empty()) {
        nimbrel::output r = d_.process(in.bytes());
        if (r.ok()) {
          nimbrel::cli::dirTable dirs;
          nimbrel::cli::resultWriter w(dirs, {});
          writeErr = w.writeAt(dst, r.bytes);
        }
        done = std::move(r);
      }
    }
    if (!readErr.empty()) raiseFileError(src + ": " + readErr, src, readErr);
    if (!writeErr.empty()) raiseFileError(src + ": " + writeErr, dst, writeErr);
    raiseUnlessOk(done, src + ": ");
  }

  const nimbrel::deidentifier& get() const { return d_; }
  const pySettings& settings() const { return s_; }

 private:
  nimbrel::deidentifier d_;
  pySettings s_;
};

class pyStream {
 public:
  pyStream(const pyDeidentifier& d, std::shared_ptr<pyReport> r)
      : report_(std::move(r)), s_(report_ ? nimbrel::stream(d.get(), report_->counts()) : nimbrel::stream(d.get())) {
    if (report_) report_->filledBy(d.get());
  }

  py::bytes feed(const py::handle& chunk) {
    const bufferView in(chunk);
    return run([&](nimbrel::sink& out) { return s_.feed(in.bytes(), out); });
  }

  py::bytes finish() {
    return run([&](nimbrel::sink& out) { return s_.finish(out); });
  }

 private:
  template <typename Step>
  py::bytes run(Step step) {
    std::string out;
    nimbrel::status done;
    {
      py::gil_scoped_release unlocked;
      // A stream belongs to one thread at a time; two Python threads take turns.
      std::lock_guard<std::mutex> lock(m_);
      stringSink sink(out);
      done = afterSink(step(sink), sink.failed());
    }
    raiseUnlessOk(done);
    return py::bytes(out);
  }

  std::shared_ptr<pyReport> report_;  // kept alive as long as the stream adds to it
  nimbrel::stream s_;
  std::mutex m_;
};

// The number of messages in `in`: its MSH segments.
std::uint64_t countMessages(std::string_view in) {
  std::uint64_t n = 0;
  std::size_t from = 0;
  while (nimbrel::nextMshLine(in, from) != std::string_view::npos) ++n;
  return n;
}

// The files that `nimbrel -o out_dir args...` would write, as (input, output,
// fresh, walked, size) in the order the command line takes them, with what the walk
// passed over: ([jobs], {extension: files skipped}, [unreadable directories],
// the command line's warning about those directories or "").
// Paths are bytes, as the system gives them (the arguments too: os.fsencode).
// A report at `reportPath` that would replace an input or (unless `dryRun`) an
// output is refused, as the command line refuses it.
py::tuple collectTree(const std::vector<std::string>& args, const std::string& outDir, const std::string& ext,
                      const std::string& reportPath, bool dryRun) {
  std::vector<std::tuple<std::string, std::string, bool, bool, std::uint64_t>> jobs;
  nimbrel::cli::fileCounts walked;
  std::string err, warning;
  {
    py::gil_scoped_release unlocked;
    nimbrel::cli::collection c = nimbrel::cli::collectJobs(args, outDir, nimbrel::cli::extSet::parse(ext),
                                                           nimbrel::cli::writeMode::outTree, &walked);
    err = std::move(c.err);
    warning = nimbrel::cli::unreadableWarning(c);
    if (err.empty() && !reportPath.empty()) {
      err = nimbrel::cli::reportClash(c.jobs, nimbrel::cli::writeMode::outTree, dryRun, reportPath);
    }
    jobs.reserve(c.jobs.size());
    for (nimbrel::cli::job& j : c.jobs) {
      struct stat st;
      const std::uint64_t size = ::stat(j.in.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      jobs.emplace_back(std::move(j.in), std::move(j.out), j.fresh, j.walked, size);
    }
  }
  if (!err.empty()) raise(errors.base, err);
  py::list out;
  for (const auto& [in, dst, fresh, walked, size] : jobs) {
    out.append(py::make_tuple(py::bytes(in), py::bytes(dst), fresh, walked, size));
  }
  py::dict skipped;
  for (const auto& [e, n] : walked.skippedByExtension) skipped[readable(e)] = n;
  py::list unreadable;
  for (const std::string& dir : walked.unreadableDirs) unreadable.append(py::bytes(dir));
  return py::make_tuple(out, skipped, unreadable, readable(warning));
}

struct treeTally {
  std::int64_t done = 0;
  std::vector<std::pair<std::string, std::string>> errors;  // path, text
  std::uint64_t bytes = 0;                                 // of the files read
  std::uint64_t messages = 0;                              // of the files done
  std::uint64_t read = 0;                                  // files read whole
};

// De-identifies jobs (input, output, fresh, walked) of the output tree `root`
// one after the other, as a worker of the command line does, following no link
// below `root`; a file that fails is counted
// with its error and the rest go on; `dryRun` writes nothing. Returns (done,
// [(input path as bytes, error)], bytes read, messages done, files read, the
// library's report as JSON text, or "" unless `counted`).
py::tuple runTree(const pyDeidentifier& d, const std::vector<std::tuple<std::string, std::string, bool, bool>>& list,
                  const std::string& root, bool dryRun, bool counted) {
  treeTally t;
  nimbrel::report counts;
  {
    py::gil_scoped_release unlocked;
    nimbrel::cli::dirTable dirs(root);
    nimbrel::cli::resultWriter w(dirs, {});
    nimbrel::cli::inputBuffer in;
    nimbrel::cli::job j;
    for (const auto& [src, dst, fresh, walked] : list) {
      j.in = src;
      j.out = dst;
      j.fresh = fresh;
      j.walked = walked;
      struct stat st;
      nimbrel::uniqueFd fd;
      std::string err = nimbrel::cli::openInput(j.in, j.walked, fd, st);
      if (err.empty()) err = in.read(fd.get(), st);
      if (err.empty()) {
        ++t.read;
        t.bytes += in.bytes().size();
        const nimbrel::output r = counted ? d.get().process(in.bytes(), counts) : d.get().process(in.bytes());
        if (!r.ok()) {
          err = textOf(r);
        } else if (!dryRun) {
          err = nimbrel::cli::writeResult(j, st, r.bytes, nimbrel::cli::writeMode::outTree, w);
        }
        if (err.empty()) t.messages += countMessages(in.bytes());
        in.trim();
      }
      if (err.empty()) {
        ++t.done;
      } else {
        t.errors.emplace_back(j.in, std::move(err));
      }
    }
  }
  py::list failed;
  for (const auto& [path, text] : t.errors) failed.append(py::make_tuple(py::bytes(path), readable(text)));
  return py::make_tuple(t.done, failed, t.bytes, t.messages, t.read, counted ? counts.json(d.get()) : std::string());
}

// Writes, atomically, the -report document of a tree run that nimbrel.dask
// made: `run` holds the command line's options by their report names, and
// the files' and messages' counts gathered from the workers.
void writeTreeReport(const std::string& path, const py::dict& run) {
  nimbrel::cli::options o;
  o.outputDir = run["output_directory"].cast<std::string>();
  o.ext = run["extensions"].cast<std::string>();
  o.jobs = run["jobs"].cast<std::int64_t>();
  o.providers = run["providers"].cast<bool>();
  o.keepAcc = run["keep_acc"].cast<bool>();
  o.allFields = run["all_fields"].cast<bool>();
  o.saltFile = run["salt_file"].cast<std::string>();
  o.dryRun = run["dry_run"].cast<bool>();
  o.report = path;
  o.args = run["arguments"].cast<std::vector<std::string>>();
  nimbrel::cli::fileCounts f;
  f.read = run["read"].cast<std::uint64_t>();
  f.written = run["written"].cast<std::uint64_t>();
  for (const auto& [p, e] : run["failures"].cast<std::vector<std::pair<std::string, std::string>>>()) f.fail(p, e);
  f.skippedByExtension = run["skipped_by_extension"].cast<std::map<std::string, std::uint64_t>>();
  f.unreadableDirs = run["unreadable_directories"].cast<std::vector<std::string>>();
  const std::string salt = o.saltFile.empty() ? "given" : "file";
  const std::string text = nimbrel::cli::reportDocument(o, salt, run["started"].cast<std::string>(), f,
                                                        run["library"].cast<std::string>(),
                                                        run["error"].cast<std::string>());
  std::string err;
  {
    py::gil_scoped_release unlocked;
    nimbrel::cli::dirTable dirs;
    nimbrel::cli::resultWriter w(dirs, {});
    err = w.writeAt(path, text);
  }
  if (!err.empty()) raiseFileError("cannot write the report: " + err, path, err);
}

// The salt file as `nimbrel -salt-file FILE` reads it: (salt, warning).
py::tuple readSaltFile(const std::string& path) {
  nimbrel::saltFile s;
  {
    py::gil_scoped_release unlocked;
    s = nimbrel::readSaltFile(path);
  }
  if (!s.error.empty()) raiseFileError(s.error, path, s.error);
  return py::make_tuple(py::bytes(s.salt), readable(s.warning));
}

// Every nimbrel object refuses pickling with the same reason: a pickle would
// carry the salt, or the state of an input, to wherever it is unpickled.
[[noreturn]] void refusePickling(const char* what) {
  throw py::type_error(std::string("a nimbrel.") + what +
                       " cannot be pickled: it holds the salt; build one in each process");
}

PyObject* newError(py::module_& m, const char* name, const char* doc, std::initializer_list<PyObject*> bases,
                   const py::dict& members = py::dict()) {
  py::tuple t(bases.size());
  std::size_t k = 0;
  for (PyObject* b : bases) t[k++] = py::reinterpret_borrow<py::object>(b);
  const std::string full = std::string("nimbrel.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(full.c_str(), doc, t.ptr(), members.ptr());
  if (cls == nullptr) throw py::error_already_set();
  m.add_object(name, py::reinterpret_borrow<py::object>(cls));
  return cls;  // the module's reference keeps it, and the module lives as long as the interpreter
}

}  // namespace

PYBIND11_MODULE(_nimbrel, m) {
  m.doc() = "The compiled core of the nimbrel package; import nimbrel instead.";
  m.attr("__version__") = NIMBREL_VERSION;
  // Each docstring opens with its signature in Python's types (a buffer, a
  // path), which pybind11's own, from the C++ types, would show again as "handle".
  py::options options;
  options.disable_function_signatures();
  m.attr("DEFAULT_EXT") = nimbrel::cli::options{}.ext;

  errors.base = newError(m, "Error", "A failure of nimbrel; the text says what went wrong and where.",
                         {PyExc_Exception});
  errors.noMessage = newError(m, "NoMessageError",
                              "The input holds no HL7 message (no MSH segment and no segment that the rules list).",
                              {errors.base});
  errors.salt = newError(m, "SaltError", "The salt is empty: nimbrel refuses to de-identify without a secret.",
                         {errors.base, PyExc_ValueError});
  errors.memory = newError(m, "OutOfMemoryError", "Memory ran out while de-identifying.",
                           {errors.base, PyExc_MemoryError});
  // Its text is the command line's ("path: open: No such file or directory"),
  // not OSError's "[Errno 2] ..." made from the errno and filename it carries.
  py::dict fileMembers;
  fileMembers["__str__"] = py::reinterpret_borrow<py::object>(PyExc_BaseException).attr("__str__");
  errors.file = newError(m, "FileError",
                         "A file could not be read or written; the text names it. errno, strerror and filename are "
                         "set as OSError's are.",
                         {errors.base, PyExc_OSError}, fileMembers);

  errors.rules = newError(m, "RulesError",
                          "The profile is unknown or the rules text is wrong; the text names the rules and the line.",
                          {errors.base, PyExc_ValueError});

  py::class_<pyReport, std::shared_ptr<pyReport>>(m, "Report", R"doc(
What de-identification did, in counts only: messages, segments, bytes, and per
segment and field how many repetitions were treated and changed. Never a value
from a message nor anything of the salt.

Give it to Deidentifier.process(data, report=r), process_many or stream(report=r);
any number of threads may fill one report at once.)doc")
      .def(py::init<>(), "Report()\n\nAn empty report.")
      .def("merge", &pyReport::merge, py::arg("other"),
           "merge(other: Report) -> None\n\nAdds every count of `other` to this report.")
      .def("json",
           [](const pyReport& r, const pyDeidentifier* d) { return r.json(d == nullptr ? nullptr : &d->get()); },
           py::arg("deidentifier") = py::none(), R"doc(json(deidentifier: Deidentifier | None = None) -> str

The counts as the JSON text (UTF-8, indented) of the library's part of
`nimbrel -report`: "rules", "messages", "segments", "bytes", "segment_counts",
"fields", "free_text" and "unlisted", as doc/report.schema.json describes them.
The rules shown are those of `deidentifier`, by default of the first
Deidentifier that filled the report.)doc")
      .def_property_readonly("totals", &pyReport::totals,
                             "dict[str, int]: every count so far, added up: messages, segments, bytes_in, "
                             "bytes_out, ...")
      .def("__reduce__", [](const pyReport&) -> py::object { refusePickling("Report"); });

  py::class_<pyStream>(m, "Stream", R"doc(
One input de-identified as it arrives in pieces of any size, from
Deidentifier.stream(). Holds about one message and one piece at a time. After
finish() it takes a new input. Two threads may use one stream only in turn.)doc")
      .def("feed", &pyStream::feed, py::arg("chunk"), R"doc(feed(chunk: Buffer) -> bytes

Takes the next piece (any object with the buffer protocol) and returns the
de-identified bytes of the messages it completed, often b"". After an error,
call finish() to start over.)doc")
      .def("finish", &pyStream::finish, R"doc(finish() -> bytes

The input has ended: returns the rest. Raises NoMessageError when the input
held no HL7 message, or the error of an earlier feed(). The stream is then
ready for a new input.)doc")
      .def("__reduce__", [](const pyStream&) -> py::object { refusePickling("Stream"); });

  py::class_<pyDeidentifier> deidentifier(m, "Deidentifier", R"doc(
Deidentifier(salt, *, providers=False, keep_acc=False, all_fields=False,
             profile="", rules="", rules_name="rules")

De-identifies HL7 v2 messages under one secret salt.

salt: str (taken as UTF-8) or bytes-like; under one salt the same value always
    gets the same fake value. Empty: SaltError. Keep it secret, like a password.
providers: also replace provider and staff names and IDs (-providers).
keep_acc: keep order, accession and document numbers (-keep-acc).
all_fields: also replace recorded names and IDs wherever they recur outside
    the listed fields (-all-fields).
profile: a built-in profile, "safe-harbor" (-profile), or "" for none.
rules: the text of a site rules file (-rules FILE gives its content), applied
    after the profile.
rules_name: what errors in `rules` call it, such as its path.
An unknown profile or a fault in the rules raises RulesError, whose text names
`rules_name` and the line, as the command line does.

The object is immutable and safe to share between threads: every call releases
the GIL for its whole work, so threads de-identify in parallel. It cannot be
pickled (it holds the salt); build one per process.)doc");
  deidentifier
      .def(py::init([](const py::object& salt, const py::args& extra, const py::kwargs& kw) {
             // Caught here, not by pybind11, whose error would show the salt.
             if (!extra.empty()) {
               throw py::type_error("Deidentifier takes one argument, the salt; its options are keywords");
             }
             return pyDeidentifier(salt, settingsOf(kw));
           }),
           py::arg("salt"),
           "Deidentifier(salt: str | bytes, *, providers: bool = False, keep_acc: bool = False, all_fields: bool = "
           "False, profile: str = '', rules: str = '', rules_name: str = 'rules')\n\nSee the class's text.")
      .def("process", [](const pyDeidentifier& d, const py::object& data, const py::object& r) {
             return d.process(data, reportOf(r).get());
           },
           py::arg("data"), py::kw_only(), py::arg("report") = py::none(),
           R"doc(process(data: Buffer, *, report: Report | None = None) -> bytes

De-identifies one or many messages: the bytes that `nimbrel -salt SALT -`
writes for the same input and options. `data` is any object with the buffer
protocol (bytes, bytearray, memoryview, mmap, array), read in place without a
copy; the GIL is released for the whole call. With `report`, the call's counts
are added to it. Raises NoMessageError for input without an HL7 message,
OutOfMemoryError when memory runs out.)doc")
      .def("process_many", [](const pyDeidentifier& d, const py::object& buffers, const py::object& r) {
             return d.processMany(buffers, reportOf(r).get());
           },
           py::arg("buffers"), py::kw_only(),
           py::arg("report") = py::none(),
           R"doc(process_many(buffers: Iterable[Buffer], *, report: Report | None = None) -> list[bytes]

De-identifies every buffer of `buffers` as process() does each, returning the
list of results, with the GIL released once for the whole list: many small
messages on several threads run in parallel this way, where one process() call
per message hands the GIL over more often than it works. The first buffer that
fails raises its error, whose text begins "element N: ".)doc")
      .def("stream", [](const pyDeidentifier& d, const py::object& r) { return new pyStream(d, reportOf(r)); },
           py::kw_only(), py::arg("report") = py::none(), R"doc(stream(*, report: Report | None = None) -> Stream

A stream for input that arrives in pieces or is larger than memory: feed() each
piece, then finish(). Together they return the bytes process() returns for the
whole input; with `report`, each input's counts are added to it at finish().)doc")
      .def("process_file", [](const pyDeidentifier& d, const py::object& src, const py::object& dst) {
             const py::object fsencode = py::module_::import("os").attr("fsencode");
             d.processFile(fsencode(src).cast<std::string>(), fsencode(dst).cast<std::string>());
           },
           py::arg("src"), py::arg("dst"),
           R"doc(process_file(src: str | bytes | PathLike, dst: str | bytes | PathLike) -> None

De-identifies the file `src` into `dst` as the command line writes its
results: `dst` appears complete or not at all, never partly written; a new file
is linked into place when complete, an existing one replaced by a rename.
The directory of `dst` must exist. Raises FileError when a file cannot be
read or written, NoMessageError when `src` holds no HL7 message; `dst` is then
left as it was.)doc")
      .def("rule_table", [](const pyDeidentifier& d) { return d.get().ruleTable(); },
           "rule_table() -> str\n\nThe rule table in effect (built-in rules with the profile's and the rules' "
           "changes), as the README's field table.")
      .def_property_readonly(
          "small_shape_identifiers", [](const pyDeidentifier& d) { return d.get().smallShapeIdentifiers(); },
          "How many identifiers with a shape of fewer than a million values (four digits) the calls on this\n"
          "object have permuted under [identifiers] mode = \"permute\" (the safe-harbor profile), each\n"
          "occurrence counted: distinct fakes still, but easily traced back among so few values.")
      .def("__repr__", [](const pyDeidentifier& d) {
        std::string out = "nimbrel.Deidentifier(salt=<hidden>";
        for (const optionRow& o : kOptions) {
          if (o.shown) out += std::string(", ") + o.name + "=" + std::string(py::repr(valueOf(d.settings(), o)));
        }
        return out + ")";
      })
      .def("__reduce__", [](const pyDeidentifier&) -> py::object { refusePickling("Deidentifier"); });
  for (const optionRow& o : kOptions) {
    if (!o.shown) continue;
    deidentifier.def_property_readonly(o.name, [&o](const pyDeidentifier& d) { return valueOf(d.settings(), o); },
                                       "The value of this option it was built with.");
  }


  m.def("_collect_tree", &collectTree, py::arg("args"), py::arg("out_dir"), py::arg("ext"), py::arg("report"),
        py::arg("dry_run"));
  m.def("_run_tree", &runTree, py::arg("deidentifier"), py::arg("jobs"), py::arg("root"), py::arg("dry_run"), py::arg("counted"));
  m.def("_write_tree_report", &writeTreeReport, py::arg("path"), py::arg("run"));
  m.def("_utc_now", &nimbrel::cli::utcNow);
  m.def("_read_salt_file", &readSaltFile, py::arg("path"));
}
