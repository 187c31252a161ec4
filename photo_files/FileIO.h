#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Reading and writing photo files by their names as the system spells them: a path is a
// byte string, passed to the POSIX calls unchanged, so that a name that is not UTF-8 (a
// GBK name unpacked from a Windows zip) is read and written under its exact bytes.
namespace photo {

// No photo file is larger: a camera's largest JPEGs are well under 100 MB and a 24-bit BMP
// of this size holds 89 megapixels. A bound before reading means a link to /dev/zero, or a
// huge file by mistake, never fills memory; with -j N at most N buffers of it are held.
inline constexpr int64_t MaxInputFileBytes = int64_t(256) << 20;

// A file name as messages show it: valid UTF-8 unchanged; bytes that are not UTF-8, and
// control characters, as \xNN escapes.
std::string displayPath(const std::string& path);

// A regular file opened for reading, never anything else: a FIFO, device, socket or folder
// is refused before it is opened (opening never blocks), as is a file larger than
// MaxInputFileBytes. Reading checks that the file stays as it was when opened: a file
// that shrinks, grows or is rewritten meanwhile ends in a ReadError, never in a mix.
class InputFile {
public:
    // Throws FileOpenError "Cannot open file %s" (with the reason when there is more to say
    // than that the file is missing).
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int fd() const { return fd_; }
    // The size when opened, which reading holds the file to.
    int64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads up to capacity bytes, fewer only at the end; 0 at the end. Throws ReadError
    // when reading fails or the file changed.
    size_t read(char* buffer, size_t capacity);
    // The rest of the file.
    std::string readAll();
    // Throws ReadError when the file's size or time differs from when it was opened: for a
    // reader that stops before the end (a JPEG decoder at its end-of-image marker).
    void checkUnchanged() const;

private:
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t position_ = 0;
    timespec modified_{};
    std::string path_;
    void close() noexcept;
};

// The whole of a regular file (see InputFile).
std::string readFileBytes(const std::string& path);

// Replaces the file at path with bytes, all or nothing: the bytes go to a temporary file
// with a short name in the same folder, are flushed to the disk, and only then renamed over
// the target, whose folder is flushed too. A symbolic link is followed to the file it names;
// an existing file's permissions are kept. On any failure the temporary file is removed and
// the existing file is untouched. Throws FileCreateError "Cannot create file %s" when the
// target cannot be made (no such folder, a folder or device in its place, a read-only file)
// and WriteError "Stream write error" when the bytes cannot be stored (a full disk).
void writeFileAtomically(const std::string& path, const std::string& bytes);

// For a process about to end on a signal: removes the temporary file of every save under
// way, and makes every save from then on wait forever instead of creating one. Not for
// signal handlers themselves (it takes a lock); call it from a thread that waits for the
// signals.
void abandonTemporaryFiles();

}  // namespace photo
