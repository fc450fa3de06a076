# cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DDPKG_DEB=… -DVERSION=… -P CheckPackage.cmake
# Builds the .deb with the build's CPack configuration and reads it back.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/Checks.cmake")

file(REMOVE_RECURSE "${WORK}")
get_filename_component(cmake_dir "${CMAKE_COMMAND}" DIRECTORY)
run("${cmake_dir}/cpack" --config "${BUILD}/CPackConfig.cmake" -B "${WORK}")
file(GLOB debs "${WORK}/mailwright_*.deb")
list(LENGTH debs count)
check("count EQUAL 1" "cpack made ${count} packages: ${debs}")
check("debs MATCHES \"/mailwright_${VERSION}_[a-z0-9]+\\\\.deb$\"" "package file name: ${debs}")

# Control fields: the name and version, dependencies from the binaries
# (shlibdeps: Qt and the C++ runtime; the office's UNO libraries for the
# channel module), LibreOffice Calc only recommended.
run(${DPKG_DEB} --field "${debs}" Package Version Depends Recommends Section Maintainer Description)
set(control "${out}")
foreach(field "Package: mailwright" "Version: ${VERSION}" "Recommends: libreoffice-calc" "Section: office")
  string(FIND "${control}" "${field}\n" at)
  check("at GREATER -1" "control lacks \"${field}\":\n${control}")
endforeach()
string(REGEX MATCH "Depends: [^\n]*" depends "${control}")
foreach(library libqt6widgets6 libqt6svg6 libstdc++6 libc6 libuno-sal3)
  string(FIND "${depends}" " ${library} (>= " at)
  check("at GREATER -1" "Depends lacks ${library}: ${depends}")
endforeach()
check("NOT depends MATCHES \"libreoffice-calc\"" "LibreOffice Calc must not be a dependency: ${depends}")
check("control MATCHES \"Maintainer: [^\n]+<[^>]+@[^>]+>\"" "no maintainer address")

# Files: everything below /usr, the program stripped and in place.
run(${DPKG_DEB} --contents "${debs}")
set(contents "${out}")
foreach(file
    ./usr/bin/mailwright
    ./usr/lib/mailwright/libmailwright-calc.so
    ./usr/share/applications/com.brindlecom.Mailwright.desktop
    ./usr/share/metainfo/com.brindlecom.Mailwright.metainfo.xml
    ./usr/share/man/man1/mailwright.1
    ./usr/share/icons/hicolor/scalable/apps/mailwright.svg
    ./usr/share/icons/hicolor/48x48/apps/mailwright.png
    ./usr/share/icons/hicolor/256x256/apps/mailwright.png
    "./usr/share/mailwright/samples/Адреса.xls"
    "./usr/share/mailwright/samples/Шаблон конверта.xls")
  string(FIND "${contents}" " ${file}\n" at)
  check("at GREATER -1" "package lacks ${file}:\n${contents}")
endforeach()
string(REGEX MATCHALL "[^\n]* \\./[^\n]*" entries "${contents}")
foreach(entry IN LISTS entries)
  check("entry MATCHES \" \\\\./usr/\"" "outside /usr: ${entry}")
endforeach()
run(${DPKG_DEB} --extract "${debs}" "${WORK}/root")
run(file "${WORK}/root/usr/bin/mailwright")
check("out MATCHES \", stripped\"" "the packaged program is not stripped: ${out}")
file(SIZE "${debs}" size)
message(STATUS "package ${debs}: ${size} bytes\n${depends}")
file(REMOVE_RECURSE "${WORK}")
