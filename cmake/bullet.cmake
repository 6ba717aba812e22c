# Bullet for the physics module, as the interface target zelko_bullet.
#
# scripts/setup-bullet.sh builds Bullet with its thread support into <build>/bullet (static
# LinearMath, BulletCollision, BulletDynamics). When that prefix is there the program links it
# and compiles with BT_THREADSAFE=1, which Bullet's headers need to match the library (its
# pool allocators gain a mutex). Otherwise, or with ZELKO_BULLET_PACKAGED, it links Debian's
# packaged libbullet-dev, which is built without thread support: the step then runs on the
# calling thread only.
set(ZELKO_BULLET_PREFIX ${CMAKE_BINARY_DIR}/bullet CACHE PATH
  "Prefix of the multithreaded Bullet build (scripts/setup-bullet.sh)")
option(ZELKO_BULLET_PACKAGED "Link the packaged single-threaded Bullet even when the multithreaded build exists" OFF)

add_library(zelko_bullet INTERFACE)
set(bullet_libs LinearMath BulletCollision BulletDynamics)
set(bullet_found TRUE)
foreach(lib ${bullet_libs})
  if(NOT EXISTS ${ZELKO_BULLET_PREFIX}/lib/lib${lib}.a)
    set(bullet_found FALSE)
  endif()
endforeach()

if(bullet_found AND NOT ZELKO_BULLET_PACKAGED)
  set(bullet_choice "multithreaded (${ZELKO_BULLET_PREFIX})")
  # Link order: dependants first.
  target_link_libraries(zelko_bullet INTERFACE
    ${ZELKO_BULLET_PREFIX}/lib/libBulletDynamics.a ${ZELKO_BULLET_PREFIX}/lib/libBulletCollision.a
    ${ZELKO_BULLET_PREFIX}/lib/libLinearMath.a Threads::Threads)
  target_include_directories(zelko_bullet SYSTEM INTERFACE ${ZELKO_BULLET_PREFIX}/include/bullet)
  target_compile_definitions(zelko_bullet INTERFACE BT_THREADSAFE=1)
else()
  pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
  set(bullet_choice "packaged, single-threaded")
  target_link_libraries(zelko_bullet INTERFACE PkgConfig::BULLET)
endif()

# Said once: again only when the choice changes.
if(NOT "${bullet_choice}" STREQUAL "${ZELKO_BULLET_CHOICE}")
  if(bullet_found AND NOT ZELKO_BULLET_PACKAGED)
    message(STATUS "Bullet: ${bullet_choice}")
  elseif(ZELKO_BULLET_PACKAGED)
    message(STATUS "Bullet: packaged single-threaded library (ZELKO_BULLET_PACKAGED)")
  else()
    message(WARNING "Bullet: no multithreaded build in ${ZELKO_BULLET_PREFIX} "
      "(scripts/setup-bullet.sh makes it); using the packaged single-threaded library, "
      "physics steps on one thread")
  endif()
  set(ZELKO_BULLET_CHOICE "${bullet_choice}" CACHE INTERNAL "Bullet the build links")
endif()
