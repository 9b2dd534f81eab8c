#include "common/client/WindowsClient.h"

#include <filesystem>
#include <system_error>

namespace windowsclient {

namespace fs = std::filesystem;

bool IsProgramFolder(const std::string& folder) {
    std::error_code ec;
    return !folder.empty() && fs::is_regular_file(fs::path(folder) / kProgramName, ec);
}

namespace {

// True when `inner` is `outer` or lies below it (both existing or not, compared as absolute, normal paths).
bool Within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(inner, ec), ec);
    const fs::path b = fs::weakly_canonical(fs::absolute(outer, ec), ec);
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (ai == a.end() || *ai != *bi)
            return bi->empty() && ai == a.end();
    }
    return true;
}

} // namespace

clientcopy::Outcome WriteWindowsClient(const std::string& templateFolder, const std::string& destination,
                                       const std::vector<std::string>& entries) {
    if (destination.empty())
        return clientcopy::Outcome::NoOutputName;
    if (!IsProgramFolder(templateFolder) || Within(destination, templateFolder))
        return clientcopy::Outcome::Failed;
    std::error_code ec;
    const fs::path out(destination);
    const bool existed = fs::exists(out, ec);
    if (existed && (!fs::is_directory(out, ec) || !fs::is_empty(out, ec)))
        return clientcopy::Outcome::Failed;
    auto fail = [&] {
        if (existed) {
            for (const auto& entry : fs::directory_iterator(out, ec))
                fs::remove_all(entry.path(), ec);
        } else {
            fs::remove_all(out, ec);
        }
        return clientcopy::Outcome::Failed;
    };
    if (!fs::create_directories(out, ec) && !existed)
        return fail();
    size_t files = 0;
    const fs::path from(templateFolder);
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = fs::relative(it->path(), from, ec);
        if (ec)
            return fail();
        if (it->is_directory(ec)) {
            fs::create_directories(out / relative, ec);
        } else if (it->is_regular_file(ec) && relative != fs::path(kProgramName)) {
            if (++files > kMaxFiles || !fs::copy_file(it->path(), out / relative, ec))
                return fail();
        }
        if (ec)
            return fail();
    }
    if (ec)
        return fail();
    const clientcopy::Outcome program =
        clientcopy::WriteClientCopy((from / kProgramName).string(), (out / kProgramName).string(), entries);
    if (program != clientcopy::Outcome::Written && program != clientcopy::Outcome::WrittenNotClient)
        return fail();
    return program;
}

} // namespace windowsclient
