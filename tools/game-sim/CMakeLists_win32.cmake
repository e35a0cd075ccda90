# The game stand-in as a Win32 program (included by the Windows build): the
# same run, drawing and log as the X11 one, for the tests under Wine.
add_executable(game-sim ${CMAKE_CURRENT_LIST_DIR}/main_win32.cpp)
target_link_libraries(game-sim PRIVATE game_sim_core gdi32 user32 quillon_warnings)
