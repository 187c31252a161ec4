/*
 * Builds the fixed failure messages that take a file name, extension, kind tag or code, and
 * appends the full stop a shown message needs.
 */
#include "Exceptions.h"

namespace photo {

namespace msg {
std::string unknownExtension(const std::string& ext) { return "Unknown picture file extension (." + ext + ")"; }
std::string cannotOpen(const std::string& fileName) { return "Cannot open file " + fileName; }
std::string cannotCreate(const std::string& fileName) { return "Cannot create file " + fileName; }
std::string fileChanged(const std::string& fileName) { return "File " + fileName + " changed while it was read"; }
std::string cannotAssign(const char* source, const char* target)
{
    return std::string("Cannot assign a ") + source + " to a " + target;
}
std::string jpegError(int code) { return "JPEG error #" + std::to_string(code); }
}  // namespace msg

std::string withFullStop(const std::string& message)
{
    // Only a last byte sorting after '.' gets one: "Cannot open file a.jpg" gains ".", while
    // "(.xyz)" ends in ')', which sorts before '.', and stays; an empty message stays empty.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

}  // namespace photo
