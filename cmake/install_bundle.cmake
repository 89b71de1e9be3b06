# Run by `cmake --install`: writes the bundle's desktop entry, which names the program and its icon
# by their installed paths (the user copies it into ~/.local/share/applications; an update
# replaces the bundle in place, so the paths stay right), and the marker that tells the program
# this folder is a bundle it may update.
# Set before: LUMIVALE_IDENTIFIER, LUMIVALE_PRODUCT_NAME, LUMIVALE_VERSION, LUMIVALE_PLATFORM_KEY.

set(bundle "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(program "${CMAKE_INSTALL_PREFIX}/bin/lumivale")

# Exec takes a quoted argument when the path has anything but plain characters; inside quotes
# '"', '`', '$' and '\' are escaped, and the key file escapes every '\' once more.
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(exec "${program}")
else()
  string(REPLACE "\\" "\\\\" quoted "${program}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(exec "\"${quoted}\"")
endif()
string(REPLACE "\n" "" exec "${exec}")

set(entry "${bundle}/share/applications/${LUMIVALE_IDENTIFIER}.desktop")
message(STATUS "Installing: ${entry}")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=${LUMIVALE_PRODUCT_NAME}
Comment=Your Home Assistant dashboard in the system tray
Exec=${exec}
Icon=${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/256x256/apps/${LUMIVALE_IDENTIFIER}.png
Terminal=false
Categories=Utility;
StartupNotify=false
")

set(marker "${bundle}/lumivale-bundle.json")
message(STATUS "Installing: ${marker}")
file(WRITE "${marker}" "{
  \"identifier\": \"${LUMIVALE_IDENTIFIER}\",
  \"version\": \"${LUMIVALE_VERSION}\",
  \"platform\": \"${LUMIVALE_PLATFORM_KEY}\"
}
")
