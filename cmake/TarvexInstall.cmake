# Install rules: `cmake --install BUILD [--prefix DIR]` installs
#   lib/libtarvex.a                      the engine
#   include/tarvex/tarvex.h              its public header
#   bin/tarvex, bin/tq9wdemo             the tool and the demonstration
#   lib/cmake/Tarvex/                    find_package(Tarvex) -> Tarvex::tarvex
#   lib/pkgconfig/tarvex.pc              pkg-config --cflags --libs tarvex
#   share/doc/tarvex/embedding.md        the embedding guide and reference
#   share/doc/tarvex/tool.md             the guide to the tarvex tool
# Both package files find the prefix relative to themselves, so the
# installation may be moved or made under any --prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARVEX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvex)

install(TARGETS tarvex EXPORT TarvexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/engine/include/tarvex/tarvex.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvex)
install(FILES ${CMAKE_SOURCE_DIR}/docs/embedding.md ${CMAKE_SOURCE_DIR}/docs/tool.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvex)
foreach(program tarvex_cli tq9wdemo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT TarvexTargets NAMESPACE Tarvex:: FILE TarvexTargets.cmake
        DESTINATION ${TARVEX_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvexConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/TarvexConfig.cmake
                              INSTALL_DESTINATION ${TARVEX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TarvexConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TarvexConfig.cmake ${CMAKE_BINARY_DIR}/TarvexConfigVersion.cmake
        DESTINATION ${TARVEX_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH TARVEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvex.pc.in ${CMAKE_BINARY_DIR}/tarvex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
