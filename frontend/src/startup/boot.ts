// Imported first by the entry script, so the storage is tidied before any store reads its settings.
import { tidyStorage } from './tidyStorage';

tidyStorage();
