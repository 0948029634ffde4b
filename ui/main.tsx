import { startPage } from './bridge/start';

startPage();
