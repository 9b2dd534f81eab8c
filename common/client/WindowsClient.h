#pragma once
// Writing a Windows client: the Windows presenter's program folder (OrvanePresenter.exe, the DLLs beside it and the
// Qt plugin folders) copied into a new folder, with the program itself written as a client copy (ClientCopy.h)
// that offers the station addresses. A Windows program needs its DLLs beside it, so the client is the folder, to be
// carried whole (or zipped).

#include "common/client/ClientCopy.h"

#include <string>
#include <vector>

namespace windowsclient {

// The program's name inside the folder.
inline constexpr const char* kProgramName = "OrvanePresenter.exe";
// A sane bound for the folder's files; anything larger is not a program folder.
constexpr size_t kMaxFiles = 200;

// True when the folder holds the Windows presenter (OrvanePresenter.exe).
bool IsProgramFolder(const std::string& folder);

// Makes `destination` (a folder that must not exist yet, or an empty one) with every file of templateFolder and
// the program as a client copy. Failed when the template is no program folder, the destination is not empty, is
// the template itself or lies inside it, or a file cannot be written; a failure leaves no folder behind.
clientcopy::Outcome WriteWindowsClient(const std::string& templateFolder, const std::string& destination,
                                       const std::vector<std::string>& entries);

} // namespace windowsclient
