# What `cmake --install` puts under the prefix besides the two programs
# (their rules sit beside their targets in src/CMakeLists.txt): the desktop
# entry, the application icon, and the compiled translations when the build
# makes any.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/data/vantor-dictionery.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/vantor-dictionery.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The interface's translations are built in; a build that also compiles .qm
# files lists them in VANTOR_QM_FILES.
if(VANTOR_QM_FILES)
  install(FILES ${VANTOR_QM_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/vantor-dictionery/translations)
endif()
