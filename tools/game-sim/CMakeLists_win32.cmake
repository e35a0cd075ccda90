# The game stand-in as a Win32 program (included by the Windows build): the
# same scenario, drawing and log as the X11 one, for the tests under Wine.
if(NOT TARGET game_sim_core)
  add_library(game_sim_core STATIC ${CMAKE_CURRENT_LIST_DIR}/scenario.cpp ${CMAKE_CURRENT_LIST_DIR}/game.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
  target_include_directories(game_sim_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(game_sim_core PUBLIC quillon_backend PRIVATE quillon_warnings)
endif()
add_executable(game-sim ${CMAKE_CURRENT_LIST_DIR}/main_win32.cpp)
target_link_libraries(game-sim PRIVATE game_sim_core gdi32 user32 quillon_warnings)
