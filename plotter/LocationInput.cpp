/*
 * Checks typed coordinates strictly before CLocation's own parser sees them. ParseLocationChecked
 * chooses the check by the location's format, parses into a copy that inherits this format, and
 * assigns the copy to the caller's location only on success.
 */
#include "plotter/LocationInput.h"

#include "data/SDSDefs.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

const char* const kInvalidLocationMessage =
    "The location is not valid. Please enter it in the form of the example location.";

namespace {

// Degrees, minutes and seconds as typed; the hemisphere letter must be one of the two given.
bool CoordinateTextValid(const std::string& text, char positive, char negative, double limit)
{
    std::vector<double> numbers;
    int letters = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A sign counts only before the first number, so "10-30" is refused at the minus.
        if (std::isdigit(c) || c == '.' || ((c == '-' || c == '+') && numbers.empty())) {
            const char* start = text.c_str() + i;
            char* end = nullptr;
            const double v = std::strtod(start, &end);
            // A lone sign or point converts to nothing, and "-inf" converts to a value that isn't
            // finite.
            if (end == start || !std::isfinite(v))
                return false;
            numbers.push_back(v);
            i += static_cast<std::size_t>(end - start);
            continue;
        }
        // The degree sign is the bytes 0xC2 0xB0 in UTF-8 and 0xB0 alone in Latin-1, so both bytes
        // may appear.
        if (c == positive || c == negative)
            ++letters;
        else if (c != ' ' && c != '\'' && c != '"' && c != 0xB0 && c != 0xC2 && c != '\t')
            return false;
        ++i;
    }
    if (numbers.empty() || numbers.size() > 3 || letters > 1)
        return false;
    // Only the last number may have a fraction: "10 30.5" passes, "10.5 30" doesn't.
    for (std::size_t k = 1; k < numbers.size(); ++k)
        if (numbers[k] < 0 || numbers[k] >= 60.0 || numbers[k - 1] != std::trunc(numbers[k - 1]))
            return false;
    // The limit applies to the sum without its sign, so "90 0 1" comes to about 90.0003 and is
    // refused as a latitude.
    double value = std::fabs(numbers[0]);
    if (numbers.size() > 1)
        value += numbers[1] / 60.0;
    if (numbers.size() > 2)
        value += numbers[2] / 3600.0;
    return value <= limit;
}

// "number zone", the number whole and not negative.
bool UtmTextValid(const std::string& text)
{
    const char* start = text.c_str();
    while (*start == ' ')
        ++start;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    // Text after the space isn't examined here; a zone is judged by whether the parse yields a
    // position.
    return end != start && std::isfinite(v) && v >= 0 && (*end == ' ' || *end == '\0');
}

} // namespace

bool ParseLocationChecked(CLocation& location, const std::string& first, const std::string& second)
{
    CLocation parsed = location;
    if (location.GetFormat() == CLocation::FORMAT_UTM) {
        if (!UtmTextValid(first) || !UtmTextValid(second))
            return false;
        // A rejected zone or number leaves the position as it was: start from none.
        parsed.SetLatitude(NO_VALUE_D);
        parsed.SetLongitude(NO_VALUE_D);
        parsed.Parse(first, second);
        if (!parsed.IsLatitudeValid() || !parsed.IsLongitudeValid())
            return false;
    } else {
        if (!CoordinateTextValid(first, 'N', 'S', 90.0) || !CoordinateTextValid(second, 'E', 'W', 180.0))
            return false;
        parsed.Parse(first, second);
    }
    location = parsed;
    return true;
}
