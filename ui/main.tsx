import { startPage } from './bridge/start';

void startPage();
