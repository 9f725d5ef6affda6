# Installation and the Debian package.
#
# One program folder, /opt/vorlick: the terminal, vorlickctl, vorlick-host,
# the line-reading scanner adapter, and a link to the protected
# configuration file, which as a configuration file of the package lives in
# /etc/vorlick (root and the group "vorlick" may read it). The
# terminal also writes there (vorlick.ini, its log, update files), so the
# package gives it to the group "vorlick". vorlickctl and vorlick-host are on
# PATH through links in /usr/bin (a link keeps their program folder, where
# they find the settings, at /opt/vorlick; the links are absolute, so they
# point into /opt/vorlick also when staged with --prefix). Documents go to
# /usr/share/doc/vorlick, the desktop entry and the systemd user unit to
# their usual places.
#
# `cmake --install build` installs this layout below the prefix, which
# defaults to "/" here; `--prefix /tmp/root` stages it elsewhere.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

set(VORLICK_PROGRAM_DIR opt/vorlick)
set(VORLICK_DOC_DIR usr/share/doc/vorlick)

install(TARGETS vorlick vorlickctl vorlick-host readersymbol
  RUNTIME DESTINATION ${VORLICK_PROGRAM_DIR}
  LIBRARY DESTINATION ${VORLICK_PROGRAM_DIR})
install(FILES packaging/vorlick-protected.ini DESTINATION etc/vorlick
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
# LINK TARGET: an absolute symbolic link below the prefix.
function(vorlick_install_link link target)
  install(CODE "
    get_filename_component(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    file(CREATE_LINK ${target} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link} -> ${target}\")")
endfunction()
foreach(tool vorlickctl vorlick-host)
  vorlick_install_link(usr/bin/${tool} /${VORLICK_PROGRAM_DIR}/${tool})
endforeach()
vorlick_install_link(${VORLICK_PROGRAM_DIR}/vorlick-protected.ini /etc/vorlick/vorlick-protected.ini)
install(FILES packaging/vorlick.desktop DESTINATION usr/share/applications)
install(FILES packaging/vorlick.service DESTINATION usr/lib/systemd/user)
# Debian wants the change log compressed, without a time stamp.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES README.md packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${VORLICK_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${VORLICK_DOC_DIR} FILES_MATCHING PATTERN "*.md")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlick)
set(CPACK_PACKAGE_VENDOR "Vorlick")
set(CPACK_PACKAGE_CONTACT "Vorlick support <support@vorlick.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thin-client terminal for handheld barcode scanners")
set(CPACK_PACKAGE_DESCRIPTION "The host application draws the terminal's screen through a small command
language over one TCP connection; the terminal reports keys, the typed
line, scanned barcodes and signatures. Includes vorlickctl (administration,
vorlickctl doctor) and vorlick-host (host simulator).")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm
  ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/vorlick/vorlick-protected.ini\n")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
