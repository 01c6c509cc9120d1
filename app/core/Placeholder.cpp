// The batch run and texture scan live here.
