#pragma once

// Folding a second GenApi register description (the source) into a first one (the destination).
//
// Categories of the source add the features they list and the destination's Category of the same
// Name lacks; any other source element replaces the destination element of the same Name when
// its MergePriority is higher (in place, inside its Group when it has one); source elements
// without a namesake are appended under the destination root, categories first. Group elements
// of the source are transparent: their children take part, the Groups themselves are not copied.
// Nothing here throws or logs.

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace genicam_gen {

// Merges in place; false (and nothing changed) when either document has no RegisterDescription
// root element.
bool merge_GenICam_documents(pugi::xml_document& destination, const pugi::xml_document& source);

// The merged destination as text (without an XML declaration); empty when either text does not
// parse or lacks the RegisterDescription root.
std::string merge_GenICam_documents(std::string_view destination_text, std::string_view source_text);

} // namespace genicam_gen
