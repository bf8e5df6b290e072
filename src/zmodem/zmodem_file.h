// The local side of a ZModem transfer: a received file is written under a
// temporary name in the download directory and takes its own name only
// when it arrived whole, never replacing a file that is there (it takes
// the first free name of "name.1", "name.2", ...); a file to send is read
// by position.
#pragma once

#include <cstdint>
#include <string>

namespace talvine {

class CZModemFile {
 public:
  CZModemFile() = default;
  ~CZModemFile();
  CZModemFile(const CZModemFile&) = delete;
  CZModemFile& operator=(const CZModemFile&) = delete;

  // A name the sender chose is used only when it is one plain file name
  // that is not hidden: not empty, not starting with ".", without "/".
  static bool IsSafeName(const std::string& name);

  // Receiving: `directory` may be empty (the current directory). Raises a
  // TException with the system's reason when the file cannot be created.
  void Create(const std::string& directory, const std::string& name);
  // Appends at `position`: what comes after a resend replaces what was
  // written from there on.
  void Write(uint32_t position, const uint8_t* data, size_t length);
  // The file arrived whole: it takes its name, or the first free one after
  // it; Path() then names it.
  void Commit(uint32_t length);

  // Sending: raises a TException when the file cannot be opened.
  void Open(const std::string& path);
  // Up to `length` bytes from `position`; 0 at the end. Raises on a failure.
  size_t Read(uint32_t position, uint8_t* data, size_t length);

  const std::string& Name() const { return name; }
  // Where the file is: the received file once committed, the file to send.
  const std::string& Path() const { return target; }
  int64_t Size() const { return size; }
  // Closes; an unfinished received file is removed.
  void Close();

 private:
  int fd = -1;
  std::string name;
  std::string target, partial;  // receiving
  int64_t size = 0;
  int64_t written = 0;  // receiving: where the file's end is now
};

// Gives `from` the name `to` unless a file of that name exists; false with
// errno EEXIST then.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace talvine
