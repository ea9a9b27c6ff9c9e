# Generates the demo content folder ${CMAKE_BINARY_DIR}/demo for
# pelorin-devserver: texts from demo/content, packages packed by bxp from
# demo/packages plus generated samples, zip archives from demo/archives.
# Nothing binary beyond a few KB is kept in the repository.

add_executable(demo-assets ${CMAKE_CURRENT_LIST_DIR}/assets/DemoAssets.cpp)
target_link_libraries(demo-assets PRIVATE Qt6::Gui)

set(DEMO_SOURCE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE DEMO_INPUTS CONFIGURE_DEPENDS
  ${DEMO_SOURCE}/content/* ${DEMO_SOURCE}/packages/* ${DEMO_SOURCE}/archives/*)
set(DEMO_STAMP ${CMAKE_BINARY_DIR}/demo/.complete)

add_custom_command(OUTPUT ${DEMO_STAMP}
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE=${DEMO_SOURCE}
    -DOUT=${CMAKE_BINARY_DIR}/demo
    -DWORK=${CMAKE_BINARY_DIR}/demo-work
    -DBXP=$<TARGET_FILE:bxp>
    -DASSETS=$<TARGET_FILE:demo-assets>
    -P ${DEMO_SOURCE}/BuildDemo.cmake
  DEPENDS bxp demo-assets ${DEMO_INPUTS} ${DEMO_SOURCE}/assets.txt ${DEMO_SOURCE}/BuildDemo.cmake
  COMMENT "Generating the demo content folder build/demo"
  VERBATIM)
add_custom_target(demo-content ALL DEPENDS ${DEMO_STAMP})
