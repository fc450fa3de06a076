# cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DDESKTOP_FILE_VALIDATE=… -DAPPSTREAMCLI=… -P CheckInstall.cmake
# Installs into WORK/prefix and checks what a desktop and a user find there.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/Checks.cmake")

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")

set(app_id com.brindlecom.Mailwright)
foreach(file
    bin/mailwright
    lib/mailwright/libmailwright-calc.so
    share/applications/${app_id}.desktop
    share/metainfo/${app_id}.metainfo.xml
    share/man/man1/mailwright.1
    share/icons/hicolor/scalable/apps/mailwright.svg
    share/icons/hicolor/48x48/apps/mailwright.png
    share/icons/hicolor/256x256/apps/mailwright.png
    "share/mailwright/samples/Адреса.xls"
    "share/mailwright/samples/Шаблон конверта.xls")
  check("EXISTS \"${prefix}/${file}\"" "not installed: ${file}")
endforeach()

# The desktop entry: valid, in Russian, in the menu's office section, with the icon.
set(desktop "${prefix}/share/applications/${app_id}.desktop")
run(${DESKTOP_FILE_VALIDATE} "${desktop}")
file(READ "${desktop}" entry)
foreach(line "Name=Mailwright" "Exec=mailwright" "Icon=mailwright" "Categories=Office;" "Comment=Печать конвертов")
  string(FIND "${entry}" "\n${line}" at)
  check("at GREATER -1" "desktop entry lacks ${line}")
endforeach()

# AppStream: valid without the network, launches the desktop entry, has a screenshot.
set(metainfo "${prefix}/share/metainfo/${app_id}.metainfo.xml")
run(${APPSTREAMCLI} validate --no-net "${metainfo}")
file(READ "${metainfo}" component)
foreach(part "<launchable type=\"desktop-id\">${app_id}.desktop</launchable>" "<screenshot type=\"default\">" "<image>")
  string(FIND "${component}" "${part}" at)
  check("at GREATER -1" "metainfo lacks ${part}")
endforeach()

# The bitmaps have the size their folder names (PNG header: width, height at bytes 16, 20).
foreach(size 48 256)
  file(READ "${prefix}/share/icons/hicolor/${size}x${size}/apps/mailwright.png" png LIMIT 24 HEX)
  string(SUBSTRING "${png}" 32 8 width)
  string(SUBSTRING "${png}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  check("width EQUAL ${size} AND height EQUAL ${size}" "the ${size} px icon is ${width} x ${height} px")
endforeach()

# The man page tells the settings file and the batch options.
file(READ "${prefix}/share/man/man1/mailwright.1" manual)
foreach(part "Mailwright.conf" "\\-\\-run" "\\-\\-settings" "\\-\\-from" "\\-\\-to" "\\-\\-sender"
             "\\-\\-rows" "\\-\\-sort" "Rows=" "Sort=postcode" "LinesWrap=1" "LinesCloseUp=1")
  string(FIND "${manual}" "${part}" at)
  check("at GREATER -1" "man page lacks ${part}")
endforeach()

# It reads without a warning where groff is at hand.
find_program(GROFF groff)
find_program(PRECONV preconv)
if(GROFF AND PRECONV)
  execute_process(COMMAND ${PRECONV} "${prefix}/share/man/man1/mailwright.1"
                  COMMAND ${GROFF} -man -Tutf8 -ww -z
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  check("rc EQUAL 0 AND warnings STREQUAL \"\"" "man page: ${warnings}")
endif()

# The installed program: its version, and the sample job without a window on
# the installed samples (a headless office of its own, ended with the run).
run("${prefix}/bin/mailwright" --version)
check("out MATCHES \"^mailwright \\\\(Mailwright\\\\) [0-9.]+\n\"" "--version printed: ${out}")

set(job "${WORK}/job")
file(MAKE_DIRECTORY "${job}")
file(COPY "${prefix}/share/mailwright/samples/" DESTINATION "${job}")
set(JOB "${job}")
set(OUT "Конверты.xlsx")
configure_file("${CMAKE_CURRENT_LIST_DIR}/../../samples/job.ini.in" "${job}/job.ini" @ONLY)
run(${CMAKE_COMMAND} -E env "XDG_CONFIG_HOME=${WORK}/config" "XDG_CACHE_HOME=${WORK}/cache" "TMPDIR=${WORK}"
    "${prefix}/bin/mailwright" --run --settings "${job}/job.ini")
check("out STREQUAL \"23 конверта → ${job}/Конверты.xlsx\n\"" "the installed batch run printed: ${out}")
check("EXISTS \"${job}/Конверты.xlsx\"" "the installed batch run left no output")
file(REMOVE_RECURSE "${WORK}")
