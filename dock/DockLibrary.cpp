// Anchors the ql_dock library while its classes are added.
