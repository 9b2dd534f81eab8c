#pragma once
// How the benchmarks sum up repeated measurements: the median, and the median with the range around it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// The middle value (for an even count the upper of the two middle ones); 0 when there are none.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// "median [lowest-highest]", each printed with `format` (such as "%.1f"); values that are NaN (not measured) are
// left out, and "-" stands for none.
inline std::string Spread(std::vector<double> v, const char* format) {
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty())
        return "-";
    char m[32], lo[32], hi[32], text[128];
    std::snprintf(m, sizeof m, format, Median(v));
    std::snprintf(lo, sizeof lo, format, *std::min_element(v.begin(), v.end()));
    std::snprintf(hi, sizeof hi, format, *std::max_element(v.begin(), v.end()));
    std::snprintf(text, sizeof text, "%s [%s-%s]", m, lo, hi);
    return text;
}
