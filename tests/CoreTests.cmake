if(TARGET vornel_core)
  vornel_test_program(core_tests ${CMAKE_CURRENT_SOURCE_DIR}/core vornel_core)
endif()
