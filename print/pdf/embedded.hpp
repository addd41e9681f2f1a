#pragma once
// Files compiled into the program (the Poppins faces, the Thaana face, the language tables), by
// name: "poppins_400Regular", "poppins_500Medium", "poppins_600SemiBold", "poppins_700Bold",
// "noto_sans_thaana", "language_de" and the other table codes.
#include <optional>
#include <string_view>

namespace pos::print {

std::optional<std::string_view> embedded_file(std::string_view name);

}  // namespace pos::print
