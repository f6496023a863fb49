/*
 * Parses a GPX file with pugixml into a list of features, refusing the whole file at the first
 * thing it does not read plainly. ReadGpxFeatures walks the root's children, takes name and number
 * through Text, and fills each part through Points. Whole turns text into numbers for both. The
 * caller's list is assigned at the very end, so a refusal leaves it as it was.
 */
#include "plan/PlanFileGpx.h"

#include <charconv>
#include <cstring>
#include <pugixml.hpp>

namespace {

// A number the whole of the text is, as GDAL reads a plain one.
template <typename T>
bool Whole(const char* text, T* value)
{
    // from_chars skips no leading space and takes no plus sign, so "12" passes while " 12", "+12"
    // and "12m" fail.
    const char* end = text + std::strlen(text);
    const std::from_chars_result r = std::from_chars(text, end, *value);
    return r.ec == std::errc() && r.ptr == end && r.ptr != text;
}

// The text of the one child element of that name: absent (empty, present false), or plain text
// without spaces about it; false for anything else (two of them, markup or CDATA in it).
bool Text(pugi::xml_node parent, const char* name, std::string* text, bool* present)
{
    pugi::xml_node node = parent.child(name);
    *present = static_cast<bool>(node);
    text->clear();
    if (!node)
        return true;
    if (node.next_sibling(name) || node.first_attribute())
        return false;
    pugi::xml_node content = node.first_child();
    // An empty element counts as present with empty text; ReadGpxFeatures then refuses it, for a
    // name and a number alike.
    if (!content)
        return true;
    if (content.type() != pugi::node_pcdata || content.next_sibling())
        return false;
    *text = content.value();
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return text->empty() || (!space(text->front()) && !space(text->back()));
}

bool Points(pugi::xml_node parent, const char* name, std::vector<PlanPoint>* points)
{
    for (pugi::xml_node p : parent.children(name)) {
        PlanPoint point;
        // A missing attribute reads as empty text in pugixml, which Whole refuses.
        if (!Whole(p.attribute("lat").value(), &point.lat) || !Whole(p.attribute("lon").value(), &point.lon))
            return false;
        points->push_back(point);
    }
    return points->size() >= 2;
}

} // namespace

bool ReadGpxFeatures(const std::string& path, std::vector<PlanFeature>* features)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return false;
    const pugi::xml_node gpx = doc.document_element();
    // pugixml does not resolve namespaces, so a prefixed root such as "x:gpx" is refused.
    if (std::strcmp(gpx.name(), "gpx") != 0)
        return false;
    std::vector<PlanFeature> read;
    for (const char* kind : {"rte", "trk"}) {
        const bool track = kind[0] == 't';
        for (pugi::xml_node element : gpx.children(kind)) {
            PlanFeature feature;
            std::string number;
            bool named = false;
            if (!Text(element, "name", &feature.name, &named) || (named && feature.name.empty()) ||
                !Text(element, "number", &number, &feature.numbered) ||
                (feature.numbered && !Whole(number.c_str(), &feature.number)))
                return false;
            if (track) {
                for (pugi::xml_node segment : element.children("trkseg"))
                    if (feature.parts.emplace_back(); !Points(segment, "trkpt", &feature.parts.back()))
                        return false;
            } else if (feature.parts.emplace_back(); !Points(element, "rtept", &feature.parts.back())) {
                return false;
            }
            // Reached by a track without segments; a route has its one part by now.
            if (feature.parts.empty())
                return false;
            read.push_back(std::move(feature));
        }
    }
    *features = std::move(read);
    return true;
}
