# Read after project() in a cross build (cmake/cross.cmake).
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES ${CMAKE_SYSROOT}/usr/include/${TREL_TRIPLET} ${CMAKE_SYSROOT}/usr/include)
