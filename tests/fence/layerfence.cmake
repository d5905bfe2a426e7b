# The layer fence: every #include in a layer's folder names a header of its
# own layer or one below it, and of a Qt or Qwt module that layer links. The
# compiler cannot hold this line by itself: every layer sees the source root
# and the Qt include root (Qt's own headers need it), so a widget header
# written with its module folder, or a controller header, would compile in
# data/.
#
#   cmake -DSOURCE_DIR=<root> -DQT_INCLUDE_ROOT=<qt root> -P layerfence.cmake
#
# Fails with one line per include that crosses the fence.

cmake_minimum_required(VERSION 3.16)

if(NOT SOURCE_DIR OR NOT QT_INCLUDE_ROOT)
    message(FATAL_ERROR "layerfence: SOURCE_DIR and QT_INCLUDE_ROOT are needed")
endif()

# Lowest first. A layer may include its own folder and every folder before
# it in this list.
set(layers platform model data comm control panels app)

# The Qt and Qwt modules each layer's library links (CMakeLists.txt).
set(modules_platform Core SerialPort)
set(modules_model Core)
set(modules_data Core)
set(modules_comm Core SerialPort Network)
set(modules_control Core SerialPort Network Gui)
set(modules_panels Core SerialPort Network Gui Widgets Qwt)
set(modules_app Core SerialPort Network Gui Widgets Qwt Help)
# Linked privately: a source file may include it, a header may not.
set(private_modules_platform Gui)

# The Qt modules by their include folders (QtCore -> Core).
file(GLOB qt_module_dirs LIST_DIRECTORIES true RELATIVE ${QT_INCLUDE_ROOT} ${QT_INCLUDE_ROOT}/Qt*)
set(qt_modules)
foreach(dir ${qt_module_dirs})
    if(IS_DIRECTORY ${QT_INCLUDE_ROOT}/${dir})
        list(APPEND qt_modules ${dir})
    endif()
endforeach()

# The module a bracketed include belongs to, or empty for a header of no
# Qt or Qwt module (the C++ library, the operating system).
function(module_of header out)
    set(module "")
    if(header MATCHES "^(Qt[A-Za-z]+)(/.*)?$" AND CMAKE_MATCH_1 IN_LIST qt_modules)
        string(SUBSTRING "${CMAKE_MATCH_1}" 2 -1 module)
    elseif(header MATCHES "^qwt[_.]" OR header MATCHES "^qwt/")
        set(module Qwt)
    elseif(NOT header MATCHES "/")
        foreach(dir ${qt_modules})
            if(EXISTS ${QT_INCLUDE_ROOT}/${dir}/${header} AND NOT IS_DIRECTORY ${QT_INCLUDE_ROOT}/${dir}/${header})
                string(SUBSTRING "${dir}" 2 -1 module)
                break()
            endif()
        endforeach()
    endif()
    set(${out} "${module}" PARENT_SCOPE)
endfunction()

set(crossings)
set(checked 0)
set(index 0)
foreach(layer ${layers})
    math(EXPR index "${index} + 1")
    list(SUBLIST layers 0 ${index} reachable)
    file(GLOB files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
    foreach(file ${files})
        math(EXPR checked "${checked} + 1")
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        get_filename_component(folder ${file} DIRECTORY)
        set(allowed_modules ${modules_${layer}})
        if(file MATCHES "\\.cpp$")
            list(APPEND allowed_modules ${private_modules_${layer}})
        endif()
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line ${lines})
            if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
                continue()
            endif()
            set(kind "${CMAKE_MATCH_1}")
            set(header "${CMAKE_MATCH_2}")
            if(kind STREQUAL "<")
                module_of("${header}" module)
                if(module AND NOT module IN_LIST allowed_modules)
                    set(shown_module Qt${module})
                    if(module STREQUAL "Qwt")
                        set(shown_module Qwt)
                    endif()
                    list(APPEND crossings "${shown}: <${header}> is of ${shown_module}, which ${layer}/ does not link")
                endif()
                continue()
            endif()
            # A form the build generates beside the widgets that use it.
            if(header MATCHES "^ui_[^/]*\\.h$")
                if(NOT Widgets IN_LIST allowed_modules)
                    list(APPEND crossings "${shown}: \"${header}\" is a widget form, which ${layer}/ does not link")
                endif()
                continue()
            endif()
            # A quoted header is found beside the file first, then from the
            # source root.
            if(header MATCHES "^\\.\\.?/" OR EXISTS ${folder}/${header})
                get_filename_component(target ${folder}/${header} ABSOLUTE)
            else()
                get_filename_component(target ${SOURCE_DIR}/${header} ABSOLUTE)
            endif()
            file(RELATIVE_PATH relative ${SOURCE_DIR} ${target})
            if(NOT relative MATCHES "^([^/]+)/")
                continue() # generated beside the build, no layer's folder
            endif()
            set(owner "${CMAKE_MATCH_1}")
            if(owner IN_LIST layers AND NOT owner IN_LIST reachable)
                list(APPEND crossings "${shown}: \"${header}\" is of ${owner}/, above ${layer}/")
            elseif(NOT owner IN_LIST layers AND NOT relative MATCHES "^build")
                list(APPEND crossings "${shown}: \"${header}\" is of ${owner}/, which is no layer of the program")
            endif()
        endforeach()
    endforeach()
endforeach()

if(checked EQUAL 0)
    message(FATAL_ERROR "layerfence: no file found under ${SOURCE_DIR}")
endif()
if(crossings)
    list(LENGTH crossings count)
    string(REPLACE ";" "\n  " text "${crossings}")
    message(FATAL_ERROR "layerfence: ${count} include(s) cross the layer fence:\n  ${text}")
endif()
message(STATUS "layerfence: ${checked} files, no include crosses the fence")
