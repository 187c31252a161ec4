#pragma once

#include <stdexcept>
#include <string>

namespace photo {

// Failures of the photo-file layer. Each kind carries a fixed English message; the
// program adds the full stop when it shows one (see withFullStop).
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    // The failure's kind as users see it in the start-up failure box ("Exception %s in
    // module ..."): a fixed tag, independent of the C++ class name.
    virtual const char* kindName() const { return "Exception"; }
};

#define PHOTOADJUST_EXCEPTION(Name, Base, Kind)                                                                        \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        const char* kindName() const override { return Kind; }                                                         \
    };

PHOTOADJUST_EXCEPTION(InvalidGraphicError, Exception, "EInvalidGraphic")
PHOTOADJUST_EXCEPTION(JpegError, InvalidGraphicError, "EJPEG")
PHOTOADJUST_EXCEPTION(StreamError, Exception, "EStreamError")
PHOTOADJUST_EXCEPTION(ReadError, StreamError, "EReadError")
PHOTOADJUST_EXCEPTION(WriteError, StreamError, "EWriteError")
PHOTOADJUST_EXCEPTION(FileOpenError, StreamError, "EFOpenError")
PHOTOADJUST_EXCEPTION(FileCreateError, StreamError, "EFCreateError")
PHOTOADJUST_EXCEPTION(ConvertError, Exception, "EConvertError")
PHOTOADJUST_EXCEPTION(InvalidOperationError, Exception, "EInvalidGraphicOperation")
PHOTOADJUST_EXCEPTION(OsError, Exception, "EOSError")
PHOTOADJUST_EXCEPTION(OutOfResourcesError, Exception, "EOutOfResources")

#undef PHOTOADJUST_EXCEPTION

// The fixed messages, so that throw sites and tests spell them once.
namespace msg {
inline constexpr const char* StreamRead = "Stream read error";
inline constexpr const char* StreamWrite = "Stream write error";
inline constexpr const char* InvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* OutOfResources = "Out of system resources";
inline constexpr const char* JpegSizeFixed = "Cannot change the size of a JPEG image";
std::string unknownExtension(const std::string& ext);              // "Unknown picture file extension (.%s)"
std::string cannotOpen(const std::string& fileName);               // "Cannot open file %s"
std::string cannotCreate(const std::string& fileName);             // "Cannot create file %s"
std::string fileChanged(const std::string& fileName);              // "File %s changed while it was read"
std::string cannotAssign(const char* source, const char* target);  // "Cannot assign a %s to a %s"
std::string jpegError(int code);                                   // "JPEG error #%d"
}  // namespace msg

// A message as the user sees it: a "." is appended when the last character (compared as
// bytes, so any multi-byte UTF-8 character counts as greater) sorts after ".".
std::string withFullStop(const std::string& message);

}  // namespace photo
