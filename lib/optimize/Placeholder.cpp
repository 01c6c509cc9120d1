// Conversion and clean-up passes live here.
