// A temporary application directory for one test: created empty, made the program's
// AppPath, and deleted with everything in it afterwards.
#pragma once

#include <string>

namespace ferrow::testing {

class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  // The directory in the program's form (what AppPath returns now).
  const std::string& Path() const { return path_; }
  // The same directory as the system names it.
  const std::string& NativePath() const { return native_; }

  // Program-form and native paths of a name below the directory ("\" separators).
  std::string PathOf(const std::string& relative) const { return path_ + "\\" + relative; }
  std::string NativeOf(const std::string& relative) const;

  // Writes a file below the directory (creating folders) with exactly these bytes.
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  // The bytes of a file below the directory; empty when it cannot be read.
  std::string ReadFile(const std::string& relative) const;

 private:
  std::string path_;
  std::string native_;
};

}  // namespace ferrow::testing
