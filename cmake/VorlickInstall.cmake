# Installation and the Debian package.
#
# One program folder, /opt/vorlick: the terminal, vorlickctl, vorlick-host,
# vorlick-relay, the line-reading scanner adapter, the session script for
# Wayland kiosks, and a link to the protected configuration file, which as a configuration
# file of the package lives in /etc/vorlick (root and the group "vorlick"
# may read it). The
# terminal also writes there (vorlick.ini, its log, update files), so the
# package gives it to the group "vorlick". vorlickctl, vorlick-host and
# vorlick-relay are on PATH through links in /usr/bin (a link keeps their program folder, where
# they find the settings, at /opt/vorlick; the links are absolute, so they
# point into /opt/vorlick also when staged with --prefix). Documents go to
# /usr/share/doc/vorlick, the desktop entry and the systemd user unit to
# their usual places.
#
# `cmake --install build` installs this layout below the prefix, which
# defaults to "/" here; `--prefix /tmp/root` stages it elsewhere.
#
# A second package, vorlick-dev, is for host developers: the host library's
# header, its static libraries and those it builds on, a CMake package
# configuration (find_package(VorlickHostkit), target Vorlick::hostkit) and
# the example host with its CMakeLists.txt. Everything else installed here
# belongs to the package vorlick (component "terminal").
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME terminal)

set(VORLICK_PROGRAM_DIR opt/vorlick)
set(VORLICK_DOC_DIR usr/share/doc/vorlick)

install(TARGETS vorlick vorlickctl vorlick-host vorlick-relay readersymbol
  RUNTIME DESTINATION ${VORLICK_PROGRAM_DIR}
  LIBRARY DESTINATION ${VORLICK_PROGRAM_DIR})
install(PROGRAMS packaging/vorlick-kiosk DESTINATION ${VORLICK_PROGRAM_DIR})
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
foreach(tool vorlickctl vorlick-host vorlick-relay)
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

# ---- The host library for developers (component "dev") ----
include(CMakePackageConfigHelpers)
set(VORLICK_DEV_LIB_DIR usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/vorlick)
set(VORLICK_DEV_CMAKE_DIR usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/VorlickHostkit)
set(VORLICK_DEV_INCLUDE_DIR usr/include/vorlick)
# The host library and every library of ours it links, found from the links
# themselves, so that a new dependency of the library is packaged with it.
set(hostkit_libraries "")
_vorlick_collect_links(vorlick_hostkit hostkit_libraries)
list(FILTER hostkit_libraries INCLUDE REGEX "^vorlick_")
foreach(lib IN LISTS hostkit_libraries)
  string(REGEX REPLACE "^vorlick_" "" export_name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${export_name})
  # Headers are found below src/ in the tree, below the include folder once
  # installed.
  get_target_property(includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    set(wrapped "")
    foreach(dir IN LISTS includes)
      list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
    endforeach()
    list(APPEND wrapped "$<INSTALL_INTERFACE:${VORLICK_DEV_INCLUDE_DIR}>")
    set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
  endif()
endforeach()
target_compile_features(vorlick_hostkit INTERFACE cxx_std_20)
install(TARGETS ${hostkit_libraries} EXPORT VorlickHostkitTargets
  ARCHIVE DESTINATION ${VORLICK_DEV_LIB_DIR} COMPONENT dev)
install(FILES src/hostkit/hostkit.h DESTINATION ${VORLICK_DEV_INCLUDE_DIR}/hostkit COMPONENT dev)
install(EXPORT VorlickHostkitTargets NAMESPACE Vorlick:: DESTINATION ${VORLICK_DEV_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/VorlickHostkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/VorlickHostkitConfig.cmake
  INSTALL_DESTINATION ${VORLICK_DEV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/VorlickHostkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/VorlickHostkitConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/VorlickHostkitConfigVersion.cmake
  DESTINATION ${VORLICK_DEV_CMAKE_DIR} COMPONENT dev)
install(FILES docs/hostkit-example.cpp docs/CMakeLists.txt docs/host-protocol.md
  DESTINATION usr/share/doc/vorlick-dev/example COMPONENT dev)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION usr/share/doc/vorlick-dev COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL terminal dev)
set(CPACK_DEBIAN_TERMINAL_PACKAGE_NAME vorlick)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME vorlick-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qt6-base-dev, libssl-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "host library for Vorlick terminals (headers, static libraries)
The host library accepts Vorlick terminals over TCP or TLS, turns what they
send into typed events and builds their screens. With a CMake package
configuration: find_package(VorlickHostkit) and the target Vorlick::hostkit;
an example host in /usr/share/doc/vorlick-dev/example.")
set(CPACK_PACKAGE_NAME vorlick)
set(CPACK_PACKAGE_VENDOR "Vorlick")
set(CPACK_PACKAGE_CONTACT "Vorlick support <support@vorlick.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description: its summary line, then the text. (A summary
# for all packages would be put in front of each.)
set(CPACK_DEBIAN_TERMINAL_DESCRIPTION "thin-client terminal for handheld barcode scanners
The host application draws the terminal's screen through a small command
language over one TCP connection; the terminal reports keys, the typed
line, scanned barcodes and signatures. Includes vorlickctl (administration,
vorlickctl doctor), vorlick-host (host simulator) and vorlick-relay (session
relay beside the host).")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Per component: an empty value would fall back to one for all packages.
set(CPACK_DEBIAN_TERMINAL_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_TERMINAL_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm
  ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/vorlick/vorlick-protected.ini\n")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
