# Debian ships Qwt for Qt 5 without a CMake package; its pkg-config file names
# packages Debian does not have, so the library is located directly.
find_path(QWT_INCLUDE_DIR NAMES qwt_plot.h PATHS /usr/include/qwt /usr/local/include/qwt PATH_SUFFIXES qwt)
find_library(QWT_LIBRARY NAMES qwt-qt5 PATHS /usr/lib /usr/lib/x86_64-linux-gnu /usr/local/lib)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Qwt REQUIRED_VARS QWT_LIBRARY QWT_INCLUDE_DIR)

if(Qwt_FOUND AND NOT TARGET Qwt::Qwt)
    add_library(Qwt::Qwt UNKNOWN IMPORTED)
    set_target_properties(Qwt::Qwt PROPERTIES
        IMPORTED_LOCATION "${QWT_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${QWT_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "Qt5::Widgets;Qt5::Gui;Qt5::Core")
endif()
mark_as_advanced(QWT_INCLUDE_DIR QWT_LIBRARY)
