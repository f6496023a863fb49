#pragma once
// The file filters the program's file dialogs show, in their Windows form
// "Text (*.a;*.b)|*.a;*.b|All files (*.*)|*.*||": the patterns after each text are what the
// dialog lists. Kept together so that one check covers every filter.
#include <string>
#include <vector>

namespace filefilter {

extern const char* const kSurveysAndStreams;
extern const char* const kSurveys;
extern const char* const kSurveysAndData;
extern const char* const kStream;
extern const char* const kImages;
extern const char* const kCsv;
extern const char* const kVectorFiles;
extern const char* const kGeoTiff;

// A filter of one kind of file; ext without its dot.
std::string One(const std::string& name, const std::string& ext);

// Every filter above.
const std::vector<const char*>& All();

} // namespace filefilter
